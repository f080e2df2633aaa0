#pragma once
// The system's side of a share: it builds the input item from the shared files, starts the
// extension's principal view controller, shows its view, and watches what it says and opens until
// it completes the request (ShareRequest and ShareAnswer in ExtensionKit/Protocol.h).
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "ExtensionKit/ExtensionMain.h"
#include "UIKit/UIKit.h"

namespace UIKit {

// A controller that can say which file it left for its host app, so the system's report can name
// it (the host app that would pick it up is not simulated).
class ReportsWrittenFile {
public:
    virtual ~ReportsWrittenFile() = default;
    virtual std::optional<std::string> writtenFileName() const = 0;
};

// Item-provider copies older than this were left by a share that was killed.
inline constexpr double kLongestShareSeconds = 600;

// The answer to a share request, or why the extension cannot serve it.
Foundation::Result<nlohmann::json> runShareRequest(const nlohmann::json& request,
                                                   const std::function<std::shared_ptr<UIViewController>()>& makeController);

// What a share extension answers: share requests, each with a new principal view controller.
template <typename Controller>
ExtensionKit::RequestHandler shareExtensionHandler() {
    return [](const nlohmann::json& request) { return runShareRequest(request, [] { return std::make_shared<Controller>(); }); };
}

template <typename Controller>
int NSExtensionMain(int argc, char** argv) {
    return ExtensionKit::runExtension(argc, argv, shareExtensionHandler<Controller>());
}

}  // namespace UIKit
