// The gallery: every surface as a picture, in every language the extensions ship, on one page.
#include "ExtensionKit/Protocol.h"
#include "Gallery.h"
#include "WidgetKit/WidgetFamily.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "Foundation/Bundle.h"
#include "Foundation/UserDefaults.h"
#include "PlistJSON.h"
#include "Renderer.h"
#include "CoreGraphics/RenderNode.h"

namespace device {

namespace fs = std::filesystem;

namespace {

// Every piece of text and every attribute value written into index.html passes through here. The
// page double-quotes all its attributes, which is why `"` is escaped and the single quote is left
// as it is. For example, `a<b & "c"` becomes `a&lt;b &amp; &quot;c&quot;`.
std::string htmlEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// Keeps only the rendered nodes whose "type" is "link"; a node with no type counts as not a link.
// Each result holds just the URL and frame. These become the picture's links: index.html turns
// them into hover outlines and image-map areas, and they are also written into gallery.json.
nlohmann::json linksOf(const nlohmann::json& nodes) {
    nlohmann::json links = nlohmann::json::array();
    for (const auto& node : nodes)
        if (node.value("type", "") == "link") links.push_back({{"url", node["url"]}, {"frame", node["frame"]}});
    return links;
}

// The control as Control Center shows it: a round button with the symbol, the title beneath.
nlohmann::json controlNodes(const nlohmann::json& control, const std::string& opened, double& width, double& height) {
    // The width and height out-parameters are set to a fixed 120×118 points whatever the control
    // is. The numbers centre everything on x = 60: the 64-point button starts at 28 (28 + 32 =
    // 60), its corner radius of 32 is half its side so it draws as a circle, and the 40-point
    // symbol at (40, 24) sits in the button's middle (24 + 20 = 44 = 12 + 32).
    width = 120;
    height = 118;
    std::vector<CoreGraphics::RenderNode> nodes;
    CoreGraphics::RenderNode backdrop;
    backdrop.frame = {0, 0, width, height};
    backdrop.color = {0.11, 0.11, 0.13, 1};
    nodes.push_back(backdrop);
    CoreGraphics::RenderNode button;
    button.frame = {28, 12, 64, 64};
    button.color = {1, 1, 1, 0.18};
    button.cornerRadius = 32;
    nodes.push_back(button);
    CoreGraphics::RenderNode symbol;
    symbol.type = CoreGraphics::RenderNode::Type::symbol;
    symbol.frame = {40, 24, 40, 40};
    symbol.name = control.value("systemImage", "");
    symbol.color = CoreGraphics::Color::white();
    nodes.push_back(symbol);
    CoreGraphics::RenderNode title;
    title.type = CoreGraphics::RenderNode::Type::text;
    title.text = control.value("title", "");
    title.font = CoreGraphics::Font::system(12, CoreGraphics::Font::Weight::medium);
    title.color = CoreGraphics::Color::white();
    title.textAlignment = "center";
    title.numberOfLines = 1;
    // The title runs from x = 4 to x = 116, leaving 4 points on each side, and sits below the
    // button, which ends at y = 76.
    title.frame = {4, 84, width - 8, 20};
    nodes.push_back(title);
    CoreGraphics::RenderNode link;
    link.type = CoreGraphics::RenderNode::Type::link;
    // Only the round button is a tap target, not the title. When the press opened nothing,
    // `opened` is empty and so is this link's URL.
    link.frame = button.frame;
    link.url = opened;
    nodes.push_back(link);
    return CoreGraphics::nodesToJSON(nodes);
}

// Takes the union of each extension's localizations plus its development localization. std::set
// removes duplicates and sorts the names, so widget {de, en} plus share {en, fr} gives de, en, fr.
// That sorted order is the order in which the gallery is drawn and headed.
std::vector<std::string> shippedLanguages(const Tool& tool) {
    std::set<std::string> languages;
    for (const char* extension : {kWidgetExtension, kShareExtension, kLockedExtension}) {
        Foundation::Bundle bundle(tool.context.bundlePath(extension));
        for (const auto& l : bundle.localizations()) languages.insert(l);
        languages.insert(bundle.developmentLocalization());
    }
    return {languages.begin(), languages.end()};
}

// Expects the pictures to be grouped by language, as buildGallery produces them. A new heading and
// grid open each time the language changes, so interleaved languages would get several headings
// each. The settings are shown as their escaped JSON dump.
void writeIndex(const std::string& folder, const std::vector<GalleryPicture>& pictures, const Tool& tool, const nlohmann::json& settings) {
    std::ofstream html(fs::path(folder) / "index.html");
    html << R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Quorvel gallery</title>
<style>
body { font-family: system-ui, "Noto Sans CJK SC", sans-serif; background: #f2f2f7; margin: 24px; color: #1c1c1e; }
h1 { font-size: 22px; } h2 { font-size: 18px; margin-top: 32px; }
.grid { display: flex; flex-wrap: wrap; gap: 24px; align-items: flex-start; }
figure { margin: 0; background: white; border-radius: 12px; padding: 12px; box-shadow: 0 1px 3px rgba(0,0,0,.12); }
figcaption { font-size: 12px; margin-top: 8px; max-width: 360px; line-height: 1.4; }
.frame { position: relative; display: inline-block; }
.frame img { display: block; }
.hit { position: absolute; outline: 2px dashed rgba(255,59,48,.9); pointer-events: none; opacity: 0; transition: opacity .15s; }
.frame:hover .hit { opacity: 1; }
#opened { position: fixed; bottom: 16px; right: 16px; background: #1c1c1e; color: white; padding: 8px 12px; border-radius: 8px; font-size: 13px; }
code { font-size: 11px; }
</style>
<script>
function opened(area) { document.getElementById('opened').textContent = 'opens ' + area.title; return false; }
</script></head><body>
<h1>Quorvel gallery</h1>
<p>Every surface of the three extensions, drawn by the device tool. Hover a picture to outline what can be tapped; hover or click an area to see the URL it opens.</p>
<p>Screen )" << htmlEscape(tool.context.screenText) << ", iOS " << htmlEscape(tool.context.osVersion) << ", settings <code>"
         << htmlEscape(settings.dump()) << "</code></p>\n";
    // Starts empty so the first picture opens a grid without first closing one that was never
    // opened.
    std::string language;
    int index = 0;
    for (const auto& p : pictures) {
        if (p.language != language) {
            if (!language.empty()) html << "</div>\n";
            language = p.language;
            html << "<h2>Language: " << htmlEscape(language) << "</h2>\n<div class=\"grid\">\n";
        }
        // The running index makes every map name unique across the whole page (map0, map1, ...),
        // so each img's usemap points only at its own areas.
        const std::string map = "map" + std::to_string(index++);
        html << "<figure><div class=\"frame\"><img src=\"" << htmlEscape(p.file) << "\" width=\"" << p.width << "\" height=\"" << p.height
             << "\" usemap=\"#" << map << "\" alt=\"" << htmlEscape(p.surface + " " + p.variant) << "\">\n";
        // Link frames are in points and are used directly as CSS pixels. This lines up because the
        // img is given the picture's point size as its width and height.
        for (const auto& link : p.links) {
            const auto& f = link["frame"];
            html << "<div class=\"hit\" style=\"left:" << f["x"].get<double>() << "px;top:" << f["y"].get<double>() << "px;width:"
                 << f["width"].get<double>() << "px;height:" << f["height"].get<double>() << "px\"></div>\n";
        }
        html << "</div><map name=\"" << map << "\">\n";
        // Image-map rectangles take corner coordinates x1,y1,x2,y2. A link frame of {28, 12, 64,
        // 64} becomes "28,12,92,76". Because opened() returns false, clicking shows the URL in the
        // fixed box instead of following the link.
        for (const auto& link : p.links) {
            const auto& f = link["frame"];
            const std::string url = link["url"];
            html << "<area shape=\"rect\" coords=\"" << f["x"].get<double>() << "," << f["y"].get<double>() << ","
                 << f["x"].get<double>() + f["width"].get<double>() << "," << f["y"].get<double>() + f["height"].get<double>()
                 << "\" href=\"" << htmlEscape(url) << "\" title=\"" << htmlEscape(url) << "\" alt=\"" << htmlEscape(url)
                 << "\" onclick=\"return opened(this)\">\n";
        }
        html << "</map><figcaption><b>" << htmlEscape(p.surface) << "</b> — " << htmlEscape(p.variant) << "<br>screen "
             << htmlEscape(tool.context.screenText) << ", " << p.width << "×" << p.height << " pt, language " << htmlEscape(p.language);
        // Each link's URL is also listed in the caption as plain text.
        for (const auto& link : p.links) html << "<br><code>" << htmlEscape(link["url"].get<std::string>()) << "</code>";
        html << "</figcaption></figure>\n";
    }
    // Closes the last grid; when there were no pictures no grid was opened, so nothing is closed.
    if (!language.empty()) html << "</div>\n";
    html << "<div id=\"opened\">hover or click a button</div>\n</body></html>\n";
}

}  // namespace

std::string defaultGalleryFolder() {
    // The gallery sits beside the default device directory: a device directory of …/device gives
    // …/gallery.
    return (fs::path(DeviceContext::defaultDeviceDirectory()).parent_path() / "gallery").string();
}

// mkdtemp rewrites the trailing XXXXXX in place inside pattern's buffer and creates the directory,
// so on success pattern holds the real name. On failure the tool stops with a ToolError.
std::string makeTemporaryFolder(const std::string& prefix) {
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) throw ToolError("cannot make a temporary folder in " + fs::temp_directory_path().string());
    return pattern;
}

std::string makeSampleRaw(const std::string& folder, const std::string& name) {
    // Creates the folder if needed, and overwrites any file of the same name. Both samples in
    // buildGallery come from here with identical contents, so they differ only by file name.
    fs::create_directories(folder);
    auto path = (fs::path(folder) / name).string();
    std::ofstream out(path, std::ios::binary);
    // A TIFF-style header, as RAW files begin, then some bytes of "sensor data".
    out << "II*\0" << std::string(4, '\x08');
    // 64 KiB of generated filler bytes follow the header.
    for (int i = 0; i < 64 * 1024; ++i) out.put(char((i * 131) & 0xFF));
    return path;
}

namespace {

// One appearance in which a widget is drawn. name becomes the variant suffix; mode is handed to
// renderWidgetRequest, where nullopt means no rendering mode is asked for; wallpaper is passed to
// writePicture.
struct HomeScreenLook {
    std::string name;  // empty on the Lock Screen
    std::optional<ExtensionKit::Protocol::RenderingMode> mode;
    ExtensionKit::Protocol::ColorScheme scheme;
    CoreGraphics::Color wallpaper;
};

}  // namespace

std::vector<GalleryPicture> buildGallery(const Tool& tool, const std::string& folder) {
    fs::create_directories(folder);
    std::vector<GalleryPicture> pictures;
    // Share and view-finder runs happen on a scratch phone, so the gallery never touches the real
    // phone's inbox or pending record.
    Tool scratch = tool;
    // The scratch copy points at folder/.scratch-phone, which is wiped and then prepared so each
    // gallery run starts from an empty phone.
    scratch.context.deviceDirectory = (fs::path(folder) / ".scratch-phone").string();
    fs::remove_all(scratch.context.deviceDirectory);
    scratch.context.preparePhone();
    const std::string samples = (fs::path(folder) / ".samples").string();
    const std::string raw = makeSampleRaw(samples, "IMG_0001.CR3");
    const std::string jpeg = makeSampleRaw(samples, "IMG_0002.jpg");
    // The real phone is prepared as well, since the widget, control and view-finder jobs run
    // against the tool's own device directory.
    tool.context.preparePhone();

    const auto languages = shippedLanguages(tool);
    nlohmann::json settings = nlohmann::json::object();
    // Jobs are collected once, then each one is run for every language. The make callback fills in
    // the picture's size and links and writes the file named in p.file.
    struct Job { std::string surface, variant; std::function<void(Tool&, GalleryPicture&)> make; };
    std::vector<Job> jobs;
    // The list request runs once, before any language is set on a tool copy; the items it returns
    // decide which jobs exist.
    auto list = tool.context.launch(kWidgetExtension, ExtensionKit::Protocol::ListRequest{})["items"];
    for (const auto& item : list) {
        if (item["type"] == "widget") {
            for (const auto& familyName : item["families"]) {
                const std::string family = familyName;
                // familyFromName is dereferenced directly, so every family the extension lists
                // must be a name WidgetKit recognises.
                const bool lockScreen = !WidgetKit::isHomeScreenFamily(*WidgetKit::familyFromName(family));
                // The Lock Screen's widgets on its wallpaper, drawn vibrant; the Home Screen's widget in
                // each of its appearances (dark and tinted from iOS 18).
                std::vector<HomeScreenLook> looks = {{"light", std::nullopt, ExtensionKit::Protocol::ColorScheme::light, {0.86, 0.90, 0.94, 1}}};
                // A Lock Screen family gets one unnamed look on a dark blue wallpaper, so its
                // variant is the bare family name. A Home Screen family gets _light, plus _dark
                // and _tinted when the OS version is at least 18.0.
                if (lockScreen) looks = {{"", std::nullopt, ExtensionKit::Protocol::ColorScheme::light, {0.12, 0.23, 0.37, 1}}};
                else if (Foundation::OperatingSystemVersion::parse(tool.context.osVersion).isAtLeast({18, 0, 0}))
                    looks.insert(looks.end(), {{"dark", std::nullopt, ExtensionKit::Protocol::ColorScheme::dark, {0.11, 0.11, 0.12, 1}},
                                               {"tinted", ExtensionKit::Protocol::RenderingMode::accented, ExtensionKit::Protocol::ColorScheme::dark,
                                                {0.16, 0.13, 0.09, 1}}});
                for (const auto& look : looks) {
                    const std::string variant = look.name.empty() ? family : family + "_" + look.name;
                    // kind, family and look are captured by value because the job runs later,
                    // after this loop's variables are gone.
                    jobs.push_back({item["kind"], variant, [kind = item["kind"].get<std::string>(), family, look](Tool& t, GalleryPicture& p) {
                                        auto answer = renderWidgetRequest(t, kind, family, look.mode, look.scheme);
                                        p.width = answer["size"]["width"];
                                        p.height = answer["size"]["height"];
                                        p.links = linksOf(answer["nodes"]);
                                        writePicture(t, kWidgetExtension, answer["nodes"], p.width, p.height, p.file, renderingModeOf(answer),
                                                     look.wallpaper);
                                    }});
                }
            }
        } else {
            jobs.push_back({"control", item["kind"], [](Tool& t, GalleryPicture& p) {
                                // The list and the press run inside the job, on the per-language
                                // tool. That way the control's title comes in that language, and
                                // the link opens whatever this press reports.
                                auto items = t.context.launch(kWidgetExtension, ExtensionKit::Protocol::ListRequest{})["items"];
                                auto pressed = t.context.launch(kWidgetExtension, ExtensionKit::Protocol::PressControlRequest{});
                                for (const auto& i : items) {
                                    if (i["type"] != "control") continue;
                                    auto nodes = controlNodes(i, pressed["opened"].is_null() ? "" : pressed["opened"].get<std::string>(), p.width, p.height);
                                    p.links = linksOf(nodes);
                                    writePicture(t, kWidgetExtension, nodes, p.width, p.height, p.file);
                                }
                            }});
        }
    }
    auto shareJob = [&](const std::string& variant, const std::string& file) {
        // The inner job captures the file and the scratch directory by value. On each run it
        // shares through a copy pointed at the scratch phone, while the picture is drawn with t.
        // Share overlays record no links, so their figures have no areas.
        jobs.push_back({"share overlay", variant, [file, scratchDir = scratch.context.deviceDirectory](Tool& t, GalleryPicture& p) {
                            Tool s = t;
                            s.context.deviceDirectory = scratchDir;
                            auto answer = shareFiles(s, {file}, {});
                            const auto& overlay = answer["overlay"];
                            p.width = overlay["size"]["width"];
                            p.height = overlay["size"]["height"];
                            writePicture(t, kShareExtension, overlay["nodes"], p.width, p.height, p.file);
                        }});
    };
    shareJob("importing", raw);
    shareJob("failed: not a RAW photo", jpeg);
    auto lockedJob = [&](const std::string& variant, const std::string& script) {
        // The picture's size is the screen size the view finder reports; no links are recorded for
        // these pictures.
        jobs.push_back({"view finder", variant, [script](Tool& t, GalleryPicture& p) {
                            auto answer = runLocked(t, script);
                            p.width = answer["screen"]["width"];
                            p.height = answer["screen"]["height"];
                            writePicture(t, kLockedExtension, answer["nodes"], p.width, p.height, p.file);
                        }});
    };
    lockedJob("prompting", "appear");
    lockedJob("failed", "appear,unlock-fail");

    // Only these two keys are read, converted through plistToJSON. If the suite or a key is
    // missing, it is simply left out, and an empty result shows as {}.
    if (auto suite = Foundation::UserDefaults::initWithSuiteName(kAppGroup))
        for (const char* key : {quorvel::kBackgroundColorKey, quorvel::kDevicesKey})
            if (auto value = suite->objectForKey(key)) settings[key] = plistToJSON(*value);

    // Used only for progress notes: 5 jobs in 3 languages gives 15, and the notes run from [1/15]
    // to [15/15].
    const size_t total = jobs.size() * languages.size();
    size_t done = 0;
    for (const auto& language : languages) {
        Tool t = tool;
        // Each language gets its own copy of the tool, so the language setting never leaks into
        // the caller's tool.
        t.context.language = language;
        for (const auto& job : jobs) {
            GalleryPicture p;
            p.surface = job.surface;
            p.variant = job.variant;
            p.language = language;
            // Every character that is neither alphanumeric nor '-' becomes '_'. So "share
            // overlay", "failed: not a RAW photo", "en" turns into
            // share_overlay-failed__not_a_RAW_photo-en.png.
            std::string slug = job.surface + "-" + job.variant + "-" + language;
            for (auto& c : slug)
                if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') c = '_';
            p.file = slug + ".png";
            Tool inFolder = t;
            // The job writes to the full path in target. p keeps the bare file name, so index.html
            // and gallery.json refer to pictures relative to the folder. Only the size and links
            // are copied back.
            GalleryPicture target = p;
            target.file = (fs::path(folder) / p.file).string();
            job.make(inFolder, target);
            p.width = target.width;
            p.height = target.height;
            p.links = target.links;
            pictures.push_back(p);
            tool.note("  [" + std::to_string(++done) + "/" + std::to_string(total) + "] " + language + "  " + job.surface + " " + job.variant);
        }
    }
    nlohmann::json manifest = nlohmann::json::array();
    for (const auto& p : pictures)
        manifest.push_back({{"file", p.file}, {"surface", p.surface}, {"variant", p.variant}, {"language", p.language},
                            {"width", p.width}, {"height", p.height}, {"links", p.links}});
    std::ofstream(fs::path(folder) / "gallery.json") << manifest.dump(2) << "\n";
    writeIndex(folder, pictures, tool, settings);
    // Cleanup runs only after every picture is written. If a run throws, its scratch phone is
    // still removed by the wipe at the start of the next run.
    fs::remove_all(scratch.context.deviceDirectory);
    fs::remove_all(samples);
    return pictures;
}

void addGalleryCommand(CLI::App& app, Tool& tool) {
    // out is static because CLI11 binds the option to a variable that must outlive this function.
    // The callback only sets tool.action, so drawing happens after parsing is finished.
    static std::string out;
    auto* gallery = app.add_subcommand("gallery", "Draw every surface in every shipped language into a folder with an index.html");
    gallery->add_option("--out", out, "The folder (default ~/.local/share/quorvel/gallery)");
    gallery->callback([&tool] {
        tool.action = [&tool] {
            const std::string folder = out.empty() ? defaultGalleryFolder() : out;
            tool.note("Drawing the gallery into " + folder);
            auto pictures = buildGallery(tool, folder);
            // The index path is made absolute so the printed "open" hint works from any directory.
            auto index = (fs::absolute(folder) / "index.html").string();
            nlohmann::json files = nlohmann::json::array();
            for (const auto& p : pictures) files.push_back(p.file);
            tool.print({{"folder", folder}, {"index", index}, {"pictures", files}},
                       std::to_string(pictures.size()) + " pictures; open " + index + "\n");
        };
    });
}

}  // namespace device
