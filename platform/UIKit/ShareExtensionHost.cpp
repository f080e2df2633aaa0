#include "UIKit/ShareExtensionHost.h"

#include <cmath>
#include <filesystem>
#include <ctime>

#include "Foundation/Bundle.h"
#include "Foundation/FileManager.h"
#include "ExtensionKit/Protocol.h"
#include "Foundation/System.h"
#include "Foundation/ProcessInfo.h"
#include "UniformTypeIdentifiers/UTType.h"
#include "dispatch/DispatchQueue.h"

namespace UIKit {

namespace fs = std::filesystem;

namespace {

// The item provider's copies that a killed share left in the phone's tmp folder.
void removeLeftItemProviderCopies(const std::string& scratch) {
    auto folder = Foundation::System::Directory::open(scratch);
    if (!folder) return;
    auto names = folder->entryNames();
    if (!names) return;
    const double cutoff = double(std::time(nullptr)) - kLongestShareSeconds;
    for (const auto& name : *names) {
        auto info = folder->entryStatus(name);
        // A stale copy that cannot go now is tried again by the next share; nothing waits on it.
        if (name.starts_with("item-provider-") && info && double(info->st_mtime) < cutoff) (void)folder->removeEntry(name);
    }
}

// Types the file's extension declares, as the sharing app would offer them.
std::vector<std::string> declaredTypes(const std::string& path) {
    auto type = UniformTypeIdentifiers::UTType::typeWithFilenameExtension(Foundation::pathExtensionOf(fs::path(path).filename().string()));
    if (type) return {type->identifier()};
    return {"public.data"};
}

}  // namespace

Foundation::Result<nlohmann::json> runShareRequest(const nlohmann::json& request,
                                                   const std::function<std::shared_ptr<UIViewController>()>& makeController) {
    namespace Protocol = ExtensionKit::Protocol;
    if (TRY(Protocol::requestKind(request)) != Protocol::RequestKind::share)
        return Foundation::Error::withDescription("a share extension serves share requests only");
    const auto asked = TRY(Protocol::decode<Protocol::ShareRequest>(request));
    const double start = dispatch::now();
    // Seconds since the request started, to the microsecond (the clock counts from 1970).
    auto elapsed = [start] { return std::round((dispatch::now() - start) * 1e6) / 1e6; };
    const auto& bundle = Foundation::Bundle::mainBundle();

    Protocol::ShareAnswer answer;
    UILabel::setTextObserver([&](const std::string& text) {
        answer.messages.push_back({elapsed(), bundle.keyForLocalizedText(text), text});
    });

    // The input item: every shared file an attachment of one item.
    std::vector<std::shared_ptr<ExtensionKit::NSObject>> inputItems;
    std::vector<std::shared_ptr<ExtensionKit::NSItemProvider>> providers;
    const std::string scratch = (fs::path(Foundation::ProcessInfo::processInfo().deviceDirectory) / "tmp").string();
    std::error_code ec;
    fs::create_directories(scratch, ec);
    removeLeftItemProviderCopies(scratch);
    if (!asked.noItems) {
        auto item = std::make_shared<ExtensionKit::NSExtensionItem>();
        item->attachments.emplace();
        for (const auto& attachment : asked.attachments) {
            const auto types = attachment.types.empty() ? declaredTypes(attachment.path) : attachment.types;
            auto provider = std::make_shared<ExtensionKit::NSItemProvider>(Foundation::URL::fileURLWithPath(attachment.path), types);
            provider->setFailsToLoad(asked.loadFails);
            provider->setTemporaryDirectory(scratch);
            item->attachments->push_back(provider);
            providers.push_back(provider);
        }
        inputItems.push_back(item);
    }
    auto context = std::make_shared<ExtensionKit::NSExtensionContext>(inputItems);
    context->onComplete = [&](size_t count) {
        if (!answer.completed) answer.completed = Protocol::ShareCompletion{elapsed(), count};
    };

    // The responder chain: the controller, the system's view that hosts it, the application.
    auto application = std::make_shared<UIApplication>(asked.openFails ? UIApplication::OpenOutcome::fails : UIApplication::OpenOutcome::succeeds);
    application->onOpen = [&](const std::string& url, bool success) {
        answer.openAttempted = true;
        if (success) answer.opened = url;
    };
    auto hostView = std::make_shared<UIResponder>();
    if (!asked.noHostApp) hostView->setNextResponder(application);

    auto controller = makeController();
    controller->setExtensionContext(context);
    controller->setNextResponder(hostView);
    controller->view();  // loads it
    controller->viewDidAppear(true);
    dispatch::runMainUntil([&] { return answer.completed.has_value(); });
    // The request may complete while a loader is still deleting its copy; the share is over only
    // once every copy is gone, or an extension that exits now would leave it behind.
    for (const auto& provider : providers) provider->waitUntilLoadsEnd();

    // The overlay as it stands when the share sheet closes, when the caller will look at it: laying
    // it out measures its labels, which loads the text engine.
    const auto& screen = Foundation::ProcessInfo::processInfo().screen;
    answer.surface = {screen.width, screen.height, nlohmann::json::array()};
    if (asked.overlay) {
        controller->view()->layoutSubviewsFromRoot({0, 0, screen.width, screen.height});
        answer.surface.nodes = CoreGraphics::nodesToJSON(controller->view()->renderNodes());
        answer.surface.elements = controller->view()->accessibilityElements();
    }
    UILabel::setTextObserver(nullptr);

    if (auto* reporting = dynamic_cast<const ReportsWrittenFile*>(controller.get())) answer.inboxFile = reporting->writtenFileName();
    if (!providers.empty()) answer.chosenType = providers.front()->loadedTypeIdentifier();
    return nlohmann::json(answer);
}

}  // namespace UIKit
