#include "UIKit/ShareExtensionHost.h"

#include <cmath>
#include <filesystem>
#include <set>

#include "Foundation/Bundle.h"
#include "Foundation/FileManager.h"
#include "Foundation/PhoneStorage.h"
#include "Foundation/ProcessInfo.h"
#include "UniformTypeIdentifiers/UTType.h"
#include "dispatch/DispatchQueue.h"

namespace UIKit {

namespace fs = std::filesystem;
using ExtensionKit::RequestError;

namespace {

// The system looks at the container directly, whether or not the group is granted right now.
std::set<std::string> inboxNames() {
    std::set<std::string> names;
    const auto inbox = fs::path(Foundation::PhoneStorage::current().containerPath("group.quorvel")) / "shared_photos";
    std::error_code ec;
    for (fs::directory_iterator it(inbox, ec), end; !ec && it != end; it.increment(ec))
        names.insert(it->path().filename().string());
    return names;
}

// Types the file's extension declares, as the sharing app would offer them.
std::vector<std::string> declaredTypes(const std::string& path) {
    auto type = UniformTypeIdentifiers::UTType::typeWithFilenameExtension(Foundation::pathExtensionOf(fs::path(path).filename().string()));
    if (type) return {type->identifier()};
    return {"public.data"};
}

}  // namespace

nlohmann::json runShareRequest(const nlohmann::json& request, const std::function<std::shared_ptr<UIViewController>()>& makeController) {
    if (request.value("request", "") != "share") throw RequestError("a share extension serves share requests only");
    const double start = dispatch::now();
    // Seconds since the request started, to the microsecond (the clock counts from 1970).
    auto elapsed = [start] { return std::round((dispatch::now() - start) * 1e6) / 1e6; };
    const auto& bundle = Foundation::Bundle::mainBundle();

    nlohmann::json messages = nlohmann::json::array();
    UILabel::setTextObserver([&](const std::string& text) {
        auto key = bundle.keyForLocalizedText(text);
        messages.push_back({{"at", elapsed()}, {"key", key ? nlohmann::json(*key) : nlohmann::json()}, {"text", text}});
    });

    // The input item: every shared file an attachment of one item.
    std::vector<std::shared_ptr<ExtensionKit::NSObject>> inputItems;
    std::vector<std::shared_ptr<ExtensionKit::NSItemProvider>> providers;
    const std::string scratch = (fs::path(Foundation::ProcessInfo::processInfo().deviceDirectory) / "tmp").string();
    std::error_code ec;
    fs::create_directories(scratch, ec);
    if (!request.value("noItems", false)) {
        auto item = std::make_shared<ExtensionKit::NSExtensionItem>();
        item->attachments.emplace();
        for (const auto& attachment : request.value("attachments", nlohmann::json::array())) {
            const std::string path = attachment.value("path", "");
            std::vector<std::string> types = attachment.contains("types") && !attachment["types"].empty()
                                                 ? attachment["types"].get<std::vector<std::string>>()
                                                 : declaredTypes(path);
            auto provider = std::make_shared<ExtensionKit::NSItemProvider>(Foundation::URL::fileURLWithPath(path), types);
            provider->setFailsToLoad(request.value("loadFails", false));
            provider->setTemporaryDirectory(scratch);
            item->attachments->push_back(provider);
            providers.push_back(provider);
        }
        inputItems.push_back(item);
    }
    auto context = std::make_shared<ExtensionKit::NSExtensionContext>(inputItems);
    std::optional<double> completedAt;
    size_t completedItems = 0;
    context->onComplete = [&](size_t count) {
        if (!completedAt) {
            completedAt = elapsed();
            completedItems = count;
        }
    };

    // The responder chain: the controller, the system's view that hosts it, the application.
    auto application = std::make_shared<UIApplication>(request.value("openFails", false) ? UIApplication::OpenOutcome::fails
                                                                                          : UIApplication::OpenOutcome::succeeds);
    nlohmann::json opened = nullptr;
    bool openAttempted = false;
    application->onOpen = [&](const std::string& url, bool success) {
        openAttempted = true;
        if (success) opened = url;
    };
    auto hostView = std::make_shared<UIResponder>();
    if (!request.value("noHostApp", false)) hostView->setNextResponder(application);

    const auto before = inboxNames();
    auto controller = makeController();
    controller->setExtensionContext(context);
    controller->setNextResponder(hostView);
    controller->view();  // loads it
    controller->viewDidAppear(true);
    dispatch::runMainUntil([&] { return completedAt.has_value(); });

    // The overlay as it stands when the share sheet closes.
    const auto& screen = Foundation::ProcessInfo::processInfo().screen;
    controller->view()->layoutSubviewsFromRoot({0, 0, screen.width, screen.height});
    auto nodes = SwiftUI::nodesToJSON(controller->view()->renderNodes());
    UILabel::setTextObserver(nullptr);

    nlohmann::json inboxFile = nullptr;
    for (const auto& name : inboxNames())
        if (!before.count(name) && !name.starts_with(".")) inboxFile = name;
    nlohmann::json chosenType = nullptr;
    if (!providers.empty())
        if (auto type = providers.front()->loadedTypeIdentifier()) chosenType = *type;
    return {{"chosenType", chosenType},
            {"messages", messages},
            {"opened", opened},
            {"openAttempted", openAttempted},
            {"completed", completedAt ? nlohmann::json{{"at", *completedAt}, {"items", completedItems}} : nlohmann::json()},
            {"inboxFile", inboxFile},
            {"overlay", {{"size", {{"width", screen.width}, {"height", screen.height}}}, {"nodes", nodes}}}};
}

}  // namespace UIKit
