#pragma once
// The system's side of a share: it builds the input item from the shared files, starts the
// extension's principal view controller, shows its view, and watches what it says and opens until
// it completes the request. Request:
//   {"request":"share","attachments":[{"path":P,"types":[ID,...]}],
//    "noHostApp":B,"openFails":B,"loadFails":B,"noItems":B}
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "ExtensionKit/ExtensionMain.h"
#include "UIKit/UIKit.h"

namespace UIKit {

nlohmann::json runShareRequest(const nlohmann::json& request, const std::function<std::shared_ptr<UIViewController>()>& makeController);

template <typename Controller>
int NSExtensionMain(int argc, char** argv, const std::string& bundleIdentifier) {
    return ExtensionKit::runExtension(argc, argv, bundleIdentifier, [](const nlohmann::json& request) {
        return runShareRequest(request, [] { return std::make_shared<Controller>(); });
    });
}

}  // namespace UIKit
