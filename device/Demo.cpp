// The demo: a walk through every extension on a fresh phone, one short line a step.
#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>

#include "ExtensionKit/Protocol.h"
#include "Foundation/PhoneStorage.h"
#include "CoreGraphics/RenderNode.h"
#include "Foundation/UserDefaults.h"
#include "Gallery.h"
#include "PlistJSON.h"

namespace device {

namespace fs = std::filesystem;

namespace {

// std::endl flushes, so each line appears as soon as its step finishes.
void step(const std::string& who, const std::string& what) { std::cout << "  " << who << ": " << what << std::endl; }

// A null value, where nothing was opened, reads as nothing; any other value must be a string.
std::string opened(const nlohmann::json& value) { return value.is_null() ? "nothing" : value.get<std::string>(); }

}  // namespace

// Any ToolError thrown by a step ends the whole demo at that step; no step here catches it.
void runDemo(Tool& tool, const std::string& galleryFolder) {
    auto& ctx = tool.context;
    // The phone named with --device, as it is; otherwise a fresh phone of its own in a new
    // temporary folder, so the demo never disturbs the phone you work with or another user's demo.
    if (!ctx.deviceGiven) ctx.deviceDirectory = (fs::path(makeTemporaryFolder("quorvel-demo")) / "phone").string();
    // Must come before the app group is opened: it makes the phone's folder and its app group, and
    // points this process's Foundation at that folder.
    ctx.preparePhone();
    std::cout << "Quorvel demo on " << (ctx.deviceGiven ? "the phone you named" : "a fresh phone") << " (" << ctx.screenText << ", iOS " << ctx.osVersion << ", language " << ctx.language
              << ") in " << ctx.deviceDirectory << "\n\n";

    std::cout << "1. The host app writes its settings to the app group" << std::endl;
    auto suite = Foundation::UserDefaults::initWithSuiteName(kAppGroup);
    if (!suite) throw ToolError("the demo phone has no app group");
    if (!suite->setObject(Foundation::PlistValue("2"), quorvel::kBackgroundColorKey) ||
        !suite->setObject(Foundation::PlistValue(Foundation::PlistArray{"0.5", "1", "2", "3"}), quorvel::kDevicesKey))
        throw ToolError("the demo cannot write the host app's settings");
    step("host app", "kWidget_bg_color = \"2\", kWidget_devices = [\"0.5\",\"1\",\"2\",\"3\"]");

    std::cout << "\n2. The system asks the widget extension what it offers" << std::endl;
    // Each listed item must carry type, kind and displayName as strings, or get<std::string>
    // throws.
    auto list = ctx.launch(kWidgetExtension, ExtensionKit::Protocol::ListRequest{})["items"];
    for (const auto& item : list)
        step("widget extension", item["type"].get<std::string>() + " " + item["kind"].get<std::string>() + " \"" +
                                     item["displayName"].get<std::string>() + "\"");

    std::cout << "\n3. The system renders the widgets and the user taps a lens button" << std::endl;
    auto timeline = ctx.launch(kWidgetExtension, ExtensionKit::Protocol::TimelineRequest{"Quorvel_Widget", std::nullopt, ExtensionKit::Protocol::TimelineKind::timeline});
    step("widget extension", "timeline of " + std::to_string(timeline["entries"].size()) + " entry, bgColor \"" +
                                 timeline["entries"][0]["bgColor"].get<std::string>() + "\", reload " + timeline["policy"].get<std::string>());
    const auto demoPictures = fs::path(galleryFolder) / "demo";
    fs::create_directories(demoPictures);
    nlohmann::json medium;
    // Four kind and family pairs are drawn. The systemMedium answer is kept because the tap below
    // is aimed at it.
    for (const auto& [kind, family] : std::vector<std::pair<std::string, std::string>>{
             {"Quorvel_Widget", "systemMedium"}, {"Quorvel_Widget", "systemSmall"},
             {"Quorvel_LockScreenWidgetFor1x", "accessoryCircular"}, {"Quorvel_LockScreenWidgetForQuickStart", "accessoryCircular"}}) {
        auto answer = renderWidgetRequest(tool, kind, family);
        if (family == "systemMedium") medium = answer;
        size_t links = 0;
        // Comparing to "link" gives a bool, which adds 1 for each link node.
        for (const auto& n : answer["nodes"]) links += n["type"] == "link";
        auto file = (demoPictures / (kind + "-" + family + ".png")).string();
        writePicture(tool, kWidgetExtension, answer["nodes"], answer["size"]["width"], answer["size"]["height"], file, renderingModeOf(answer));
        step("widget extension", kind + " " + family + ": " + std::to_string(links) + " buttons, drawn to " + file);
    }
    for (const auto& node : medium["nodes"]) {
        // Taps the centre of each text node reading 2×: a frame at x 100 with width 40 gives x
        // 120. linkAt then finds which link, if any, covers that point, as a real tap would.
        if (node["type"] == "text" && node["text"] == "2×") {
            const auto& f = node["frame"];
            double x = f["x"].get<double>() + f["width"].get<double>() / 2, y = f["y"].get<double>() + f["height"].get<double>() / 2;
            auto nodes = CoreGraphics::nodesFromJSON(medium["nodes"]);
            const auto* link = CoreGraphics::linkAt(nodes, {x, y});
            // int() truncates, so a centre at 120.5 prints as 120.
            step("user", "taps \"2×\" at (" + std::to_string(int(x)) + ", " + std::to_string(int(y)) + ")");
            step("system", "opens " + (link ? link->url : std::string("nothing")));
        }
    }

    std::cout << "\n4. The user presses the control; the system performs the capture intent" << std::endl;
    auto pressed = ctx.launch(kWidgetExtension, ExtensionKit::Protocol::PressControlRequest{});
    step("system", "pressed " + pressed["control"].get<std::string>() + ", performed " + pressed["performed"].get<std::string>() +
                       ", opened " + opened(pressed["opened"]));
    // The same intent is performed in both extensions, and each reports which thread it ran on.
    for (const auto& extension : {kWidgetExtension, kLockedExtension}) {
        auto performed = ctx.launch(extension, ExtensionKit::Protocol::PerformIntentRequest{"AppCaptureIntent", {}});
        step(extension, std::string("AppCaptureIntent performed on the ") +
                            (performed["result"]["performedOnMainThread"].get<bool>() ? "main thread" : "a worker") + ", opened " +
                            opened(performed["opened"]));
    }

    std::cout << "\n5. Another app shares a RAW photo with the share extension" << std::endl;
    // The sample file is made in the phone's Downloads folder, as if another app had saved it
    // there.
    auto raw = makeSampleRaw((fs::path(ctx.deviceDirectory) / "Downloads").string(), "IMG_0042.CR3");
    auto shared = shareFiles(tool, {raw}, {});
    for (const auto& m : shared["messages"]) step("share extension", "shows \"" + m["text"].get<std::string>() + "\"");
    step("system", "opened " + opened(shared["opened"]) + "; request completed with " + shared["completed"]["items"].dump() + " items");
    auto record = suite->objectForKey(quorvel::kPendingRecordKey);
    step("host app", "finds shared_photos/" + opened(shared["inboxFile"]) + " and pending_shared_photo = " +
                         (record ? plistToJSON(*record).dump() : std::string("none")));
    // A second sample, named holiday.jpg, goes through the same share path. Its last message and
    // completion time are read below.
    auto rejected = shareFiles(tool, {makeSampleRaw((fs::path(ctx.deviceDirectory) / "Downloads").string(), "holiday.jpg")},
                               {});
    // to_string gives six decimals and the first three characters are kept: 1.5 seconds prints as
    // 1.5, but 10.25 would print as 10.
    step("share extension", "a JPEG instead: shows \"" + rejected["messages"].back()["text"].get<std::string>() + "\", closes after " +
                                std::to_string(rejected["completed"]["at"].get<double>() - rejected["messages"].back()["at"].get<double>()).substr(0, 3) + " s");

    std::cout << "\n6. The camera is launched on the locked phone" << std::endl;
    // The events are passed in this order: appear, a failed unlock, a tap, then a successful
    // unlock.
    auto locked = runLocked(tool, "appear,unlock-fail,tap,unlock-ok");
    for (const auto& s : locked["steps"]) {
        std::string event = s["event"];
        std::string who = event == "tap" ? "user" : event == "appear" ? "system" : "user at the unlock prompt";
        // Any event other than appear, tap and unlock-fail is described as an unlock.
        std::string what = event == "appear" ? "shows the view finder" : event == "tap" ? "taps the screen" : event == "unlock-fail" ? "fails to unlock" : "unlocks";
        // The label defaults to empty when a step has none. The camera is named only when the
        // step's camera list is non-empty.
        step(who, what + " -> label \"" + s.value("label", "") + "\", " + s["openRequests"].dump() + " open requests" +
                      (s["camera"].empty() ? "" : ", camera " + s["camera"][0].get<std::string>()));
    }

    std::cout << "\n7. The gallery of every surface" << std::endl;
    // A copy, so the caller's Tool keeps its own quiet setting.
    Tool quiet = tool;
    quiet.quiet = true;  // the demo gives one line for the whole gallery
    auto pictures = buildGallery(quiet, galleryFolder);
    step("gallery", std::to_string(pictures.size()) + " pictures");
    std::cout << "\nTo play with the phone live in a browser: ./quorvel serve (then open http://127.0.0.1:8470/)" << std::endl;
    std::cout << "Open " << (fs::absolute(galleryFolder) / "index.html").string() << std::endl;
}

void addDemoCommand(CLI::App& app, Tool& tool) {
    // Static so the parsed value outlives this function: CLI11 writes into it during parsing,
    // after addDemoCommand has returned.
    static std::string out;
    auto* demo = app.add_subcommand("demo", "Walk through every extension on a fresh phone and end with the gallery");
    demo->add_option("--out", out, "The gallery folder (default: a new temporary folder, or DIR/gallery with --device DIR)");
    demo->callback([&tool] {
        // The callback only stores the work in tool.action instead of running it.
        tool.action = [&tool] {
            // --out wins. Otherwise a phone named with --device gets DIR/gallery, and with neither
            // a new temporary folder is used, so separate demos never share one.
            const std::string gallery = !out.empty() ? out
                                        : tool.context.deviceGiven ? (fs::path(tool.context.deviceDirectory) / "gallery").string()
                                                                   : (fs::path(makeTemporaryFolder("quorvel-demo-gallery")) / "gallery").string();
            runDemo(tool, gallery);
        };
    });
}

}  // namespace device
