// The demo: a walk through every extension on a fresh phone, one short line a step.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <iostream>

#include "ExtensionKit/Protocol.h"
#include "Foundation/PhoneStorage.h"
#include "Foundation/Process.h"
#include "CoreGraphics/RenderNode.h"
#include "phone/WidgetTaps.h"
#include "Foundation/UserDefaults.h"
#include "phone/Extensions.h"
#include "commands/Commands.h"
#include "drawing/Pictures.h"
#include "phone/PhoneRequests.h"
#include "gallery/Gallery.h"
#include "kit/OwnedFolder.h"
#include "kit/PlistJSON.h"
#include "kit/Words.h"

namespace device {

namespace fs = std::filesystem;

namespace {

void step(const std::string& who, const std::string& what) { std::cout << "  " << who << ": " << what << std::endl; }

// The background the widget's first entry was made with: the host app's setting, as the widget read it.
std::string entryBackground(const ExtensionKit::Protocol::TimelineAnswer& timeline) {
    if (timeline.entries.empty() || !timeline.entries.front().is_object()) return "";
    return timeline.entries.front().value(quorvel::kEntryBackgroundKey, "");
}

}  // namespace

enum class KeepPhone { no, yes };

// The demo's own temporary phone, removed when the demo returns or fails, unless it is to be kept.
// A terminating signal (Ctrl-C, SIGTERM) fails the step under way, as it does every command's, and
// the demo unwinds to here with its phone gone. The gallery's own temporary folder goes the same way
// unless the demo finished and named it.
struct TemporaryPhone {
    std::string folder;
    KeepPhone keep = KeepPhone::no;
    std::string gallery;  // a temporary folder made for the gallery, or empty
    bool finished = false;
    TemporaryPhone() = default;
    TemporaryPhone(const TemporaryPhone&) = delete;
    TemporaryPhone& operator=(const TemporaryPhone&) = delete;
    ~TemporaryPhone() {
        if (!folder.empty() && keep == KeepPhone::no) removeOwnedFolder(folder);
        if (!gallery.empty() && !finished) removeOwnedFolder(gallery);
    }
};

Result<void> runDemo(Tool& tool, const std::string& out, KeepPhone keep) {
    namespace Protocol = ExtensionKit::Protocol;
    auto& ctx = tool.context;
    // The phone named with --device, as it is; otherwise a fresh phone of its own in a new
    // temporary folder, so the demo never disturbs the phone you work with or another user's demo.
    TemporaryPhone temporary;
    temporary.keep = keep;
    const bool temporaryGallery = out.empty() && !ctx.deviceGiven;
    if (!ctx.deviceGiven) {
        temporary.folder = TRY(makeTemporaryFolder("quorvel-demo"));
        ctx.deviceDirectory = (fs::path(temporary.folder) / "phone").string();
    }
    if (temporaryGallery) temporary.gallery = TRY(makeTemporaryFolder("quorvel-demo-gallery"));
    const std::string galleryFolder = !out.empty()     ? out
                                      : ctx.deviceGiven ? (fs::path(ctx.deviceDirectory) / "gallery").string()
                                                        : (fs::path(temporary.gallery) / "gallery").string();
    TRY(ctx.preparePhone());
    std::cout << "Quorvel demo on " << (ctx.deviceGiven ? "the phone you named" : keep == KeepPhone::yes ? "a fresh phone, kept" : "a fresh phone, removed at the end") << " (" << ctx.screenText << ", iOS " << ctx.osVersion << ", language " << ctx.language
              << ") in " << ctx.deviceDirectory << "\n" << std::endl;  // said before anything can stop the demo

    std::cout << "1. The host app writes its settings to the app group" << std::endl;
    auto suite = Foundation::UserDefaults::initWithSuiteName(kAppGroup);
    if (!suite) return failure("the demo phone has no app group");
    if (!suite->setObject(Foundation::PlistValue("2"), quorvel::kBackgroundColorKey) ||
        !suite->setObject(Foundation::PlistValue(Foundation::PlistArray{"0.5", "1", "2", "3"}), quorvel::kDevicesKey))
        return failure("the demo cannot write the host app's settings");
    step("host app", "kWidget_bg_color = \"2\", kWidget_devices = [\"0.5\",\"1\",\"2\",\"3\"]");

    std::cout << "\n2. The system asks the widget extension what it offers" << std::endl;
    const auto list = TRY(extensions::list(ctx));
    for (const auto& item : list.items)
        step("widget extension", nlohmann::json(item.type).get<std::string>() + " " + item.kind + " \"" + item.displayName + "\"");

    std::cout << "\n3. The system renders the widgets and the user taps a lens button" << std::endl;
    const auto timeline = TRY(extensions::timeline(ctx, {"Quorvel_Widget", std::nullopt, Protocol::TimelineKind::timeline}));
    step("widget extension", "timeline of " + counted(long(timeline.entries.size()), "entry", "entries") + ", bgColor \"" + entryBackground(timeline) +
                                 "\", reload " + timeline.policy.value_or("none"));
    const auto demoPictures = fs::path(galleryFolder) / "demo";
    std::error_code ec;
    fs::create_directories(demoPictures, ec);
    if (ec) return failure("cannot make " + demoPictures.string() + ": " + ec.message());
    std::map<std::string, WidgetKit::DrawnWidget> homeScreen;  // by family
    for (const auto& [kind, family] : std::vector<std::pair<std::string, std::string>>{
             {"Quorvel_Widget", "systemMedium"}, {"Quorvel_Widget", "systemSmall"},
             {"Quorvel_LockScreenWidgetFor1x", "accessoryCircular"}, {"Quorvel_LockScreenWidgetForQuickStart", "accessoryCircular"}}) {
        const auto answer = TRY(renderWidgetRequest(tool, kind, family));
        const auto nodes = CoreGraphics::nodesFromJSON(answer.surface.nodes);
        if (kind == "Quorvel_Widget") homeScreen.emplace(family, TRY(drawnWidget(answer)));
        const auto links = std::count_if(nodes.begin(), nodes.end(), [](const auto& n) { return n.type == CoreGraphics::RenderNode::Type::link; });
        auto file = (demoPictures / (kind + "-" + family + ".png")).string();
        TRY(writePicture(tool, kWidgetExtension, answer.surface.nodes, answer.surface.width, answer.surface.height, file,
                         drawingModeOf(answer.renderingMode)));
        step("widget extension", kind + " " + family + ": " + counted(links, "button") + ", drawn to " + file);
    }
    // The same face, "2×" on the medium widget and "1×" on the small one: a small widget is one
    // tap target, so the system launches the app there whichever button is under the finger.
    for (const auto& [family, face] : {std::pair<std::string, std::string>{"systemMedium", "2×"}, {"systemSmall", "1×"}}) {
        const auto widget = homeScreen.find(family);
        if (widget == homeScreen.end()) continue;
        for (const auto& node : widget->second.nodes) {
            if (node.type != CoreGraphics::RenderNode::Type::text || node.text != face) continue;
            const CoreGraphics::CGPoint at{node.frame.midX(), node.frame.midY()};
            const auto tap = TRY(WidgetKit::whatATapOpens(widget->second, at));
            step("user", "taps \"" + face + "\" on the " + family + " widget at (" + std::to_string(int(at.x)) + ", " + std::to_string(int(at.y)) + ")");
            step("system", tapSentence(tap) + (tap.ignoredLink ? ": " + WidgetKit::linkRuleInWords(widget->second.family) : std::string()));
        }
    }

    std::cout << "\n4. The user presses the control; the system performs the capture intent" << std::endl;
    const auto pressed = TRY(extensions::pressControl(ctx));
    step("system", "pressed " + pressed.control + ", performed " + pressed.performed + ", opened " + pressed.opened.value_or("nothing"));
    for (const auto extension : {extensions::IntentExtension::widget, extensions::IntentExtension::locked}) {
        const auto performed = TRY(extensions::performIntent(ctx, extension, {"AppCaptureIntent", {}}));
        step(extensions::executableOf(extension), std::string("AppCaptureIntent performed on the ") +
                                                      (performed.result.performedOnMainThread ? "main thread" : "a worker") + ", opened " +
                                                      performed.opened.value_or("nothing"));
    }

    std::cout << "\n5. Another app shares a RAW photo with the share extension" << std::endl;
    const auto downloads = (fs::path(ctx.deviceDirectory) / "Downloads").string();
    const auto raw = TRY(makeSampleRaw(downloads, "IMG_0042.CR3"));
    const auto shared = TRY(shareFiles(tool, {raw}, {}));
    for (const auto& m : shared.messages) step("share extension", "shows \"" + m.text + "\"");
    step("system", "opened " + shared.opened.value_or("nothing") + "; request completed with " +
                       (shared.completed ? counted(shared.completed->items, "item") : std::string("no items (null)")));
    auto record = suite->objectForKey(quorvel::kPendingRecordKey);
    step("host app", "finds shared_photos/" + shared.inboxFile.value_or("nothing") + " and pending_shared_photo = " +
                         (record ? plistToJSON(*record).dump() : std::string("none")));
    const auto rejected = TRY(shareFiles(tool, {TRY(makeSampleRaw(downloads, "holiday.jpg"))}, {}));
    if (rejected.messages.empty() || !rejected.completed) return failure("the share extension neither refused the JPEG nor finished");
    step("share extension", "a JPEG instead: shows \"" + rejected.messages.back().text + "\", closes after " +
                                std::to_string(rejected.completed->at - rejected.messages.back().at).substr(0, 3) + " s");

    std::cout << "\n6. The camera is launched on the locked phone" << std::endl;
    const auto locked = TRY(runLocked(tool, "appear,unlock-fail,tap,unlock-ok"));
    for (const auto& s : locked.steps) {
        using Event = Protocol::LockedEvent;
        std::string who = s.event == Event::tap ? "user" : s.event == Event::appear ? "system" : "user at the unlock prompt";
        std::string what = s.event == Event::appear ? "shows the view finder" : s.event == Event::tap ? "taps the screen" : s.event == Event::unlockFail ? "fails to unlock" : "unlocks";
        step(who, what + " -> label \"" + s.label.value_or("") + "\", " + counted(s.openRequests, "open request") +
                      (s.view.camera.empty() ? "" : ", camera " + s.view.camera[0]));
    }

    std::cout << "\n7. The gallery of every surface" << std::endl;
    Tool quiet = tool;
    quiet.quiet = true;  // the demo gives one line for the whole gallery
    const auto pictures = TRY(buildGallery(quiet, galleryFolder));
    step("gallery", counted(long(pictures.size()), "picture"));
    std::cout << "\nTo play with the phone live in a browser: ./quorvel serve (then open http://127.0.0.1:8470/)" << std::endl;
    std::cout << "Open " << (fs::absolute(galleryFolder) / "index.html").string() << std::endl;
    if (!temporary.folder.empty() && keep == KeepPhone::yes)
        std::cout << "The demo's phone is kept: quorvel --device " << ctx.deviceDirectory << " ..." << std::endl;
    temporary.finished = true;
    return {};
}

void addDemoCommand(CLI::App& app, Tool& tool) {
    // This run's options.
    struct Given {
        std::string out;
        bool keep = false;
    };
    auto given = std::make_shared<Given>();
    auto* demo = app.add_subcommand("demo", "Walk through every extension on a fresh phone and end with the gallery");
    demo->add_option("--out", given->out, "The gallery folder (default: a new temporary folder, or DIR/gallery with --device DIR)");
    demo->add_flag("--keep", given->keep, "Keep the demo's temporary phone (removed at the end by default) and name it in the last line");
    demo->callback([&tool, given] {
        tool.action = [&tool, given]() -> Result<void> {
            return runDemo(tool, given->out, given->keep ? KeepPhone::yes : KeepPhone::no);
        };
    });
}

}  // namespace device
