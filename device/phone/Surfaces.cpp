// The list of every surface the phone shows, shared by the gallery, the snapshots and the live page.
#include "phone/Surfaces.h"

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <set>
#include <utility>

#include "CoreGraphics/Accessibility.h"
#include "CoreGraphics/RenderNode.h"
#include "Foundation/Bundle.h"
#include "phone/Extensions.h"
#include "phone/PhoneRequests.h"
#include "kit/TextFile.h"
#include "kit/OwnedFolder.h"
#include "phone/WidgetTaps.h"
#include "WidgetKit/WidgetFamily.h"
#include "kit/Words.h"

namespace device {

namespace fs = std::filesystem;
namespace Protocol = ExtensionKit::Protocol;

ScreenLook homeScreenLook(const std::string& appearance) {
    // Tinted, the Home Screen draws widgets accented over a dark appearance.
    if (appearance == "dark") return {"dark", std::nullopt, Protocol::ColorScheme::dark, {0.11, 0.11, 0.12, 1}};
    if (appearance == "tinted") return {"tinted", Protocol::RenderingMode::accented, Protocol::ColorScheme::dark, {0.16, 0.13, 0.09, 1}};
    // Clear, widgets are accented, their content white, on glass: a light tint over the blurred
    // wallpaper in the light variant, a dark one in the dark variant.
    const CoreGraphics::Color white = CoreGraphics::Color::white();
    if (appearance == "clear-light")
        return {"clear-light", Protocol::RenderingMode::accented, Protocol::ColorScheme::light, {0.42, 0.55, 0.68, 1}, white, CoreGraphics::Color::gray(1, 0.3)};
    if (appearance == "clear-dark")
        return {"clear-dark", Protocol::RenderingMode::accented, Protocol::ColorScheme::dark, {0.24, 0.31, 0.40, 1}, white, CoreGraphics::Color::gray(0, 0.4)};
    return {"light", std::nullopt, Protocol::ColorScheme::light, {0.86, 0.90, 0.94, 1}};
}

std::optional<std::string> appearanceSince(const std::string& appearance) {
    if (appearance == "dark" || appearance == "tinted") return "18.0";
    if (appearance.starts_with("clear-")) return "26.0";
    return std::nullopt;
}

std::optional<std::string> appearanceRefusal(const std::string& appearance, const std::string& osVersion) {
    const auto since = appearanceSince(appearance);
    if (!since || Foundation::OperatingSystemVersion::parse(osVersion).isAtLeast(Foundation::OperatingSystemVersion::parse(*since))) return std::nullopt;
    return "the Home Screen is " + appearance + " only from iOS " + *since + "; this phone runs iOS " + osVersion;
}

void applyLook(SurfacePicture& picture, const ScreenLook& look, const std::string& family) {
    picture.wallpaper = look.wallpaper;
    picture.tint = look.tint;
    picture.glass.reset();
    if (!look.glassTint) return;
    const auto widgetFamily = WidgetKit::familyFromName(family);
    const CoreGraphics::CGRect bounds{0, 0, picture.width, picture.height};
    const double radius = widgetFamily ? WidgetKit::containerCornerRadius(*widgetFamily, {picture.width, picture.height}) : 0;
    picture.glass = GlassLook{{bounds, radius, true}, look.wallpaper, *look.glassTint};
}

ScreenLook lockScreenLook() { return {"", std::nullopt, Protocol::ColorScheme::light, {0.12, 0.23, 0.37, 1}}; }

void to_json(nlohmann::json& j, const SurfaceLink& link) { j = {{"url", link.url}, {"frame", link.frame}, {"label", link.label}}; }

// The scratch phone lives in the temporary folder, never beside the pictures: a run that is killed
// leaves nothing in a folder of references a team commits, and no other run's scratch is touched.
Result<std::unique_ptr<ScratchPhone>> ScratchPhone::make() {
    std::unique_ptr<ScratchPhone> phone(new ScratchPhone);
    phone->scratch = TRY(makeTemporaryFolder("quorvel-scratch"));
    phone->deviceDirectory = (fs::path(phone->scratch) / "phone").string();
    phone->samples = (fs::path(phone->scratch) / "samples").string();
    std::error_code ec;
    fs::create_directories(phone->deviceDirectory, ec);
    if (ec) return failure("cannot make a scratch phone in " + phone->scratch + ": " + ec.message());
    // Written once and not made durable, unlike the user's phone: it lives only as long as this run.
    TRY(writeTextFile((fs::path(phone->deviceDirectory) / "phone.json").string(),
                      nlohmann::json{{"appGroups", {kAppGroup}}, {"suitesUnavailable", nlohmann::json::array()}}.dump() + "\n"));
    phone->raw = TRY(makeSampleRaw(phone->samples, "IMG_0001.CR3"));
    phone->jpeg = TRY(makeSampleRaw(phone->samples, "IMG_0002.jpg"));
    return phone;
}

ScratchPhone::~ScratchPhone() {
    if (!scratch.empty()) removeOwnedFolder(scratch);
}

std::vector<SurfaceLink> linksOf(const nlohmann::json& nodeList) {
    using Type = CoreGraphics::RenderNode::Type;
    const auto nodes = CoreGraphics::nodesFromJSON(nodeList);
    std::vector<SurfaceLink> links;
    for (const auto& node : nodes) {
        if (node.type != Type::link) continue;
        const auto& f = node.frame;
        // What a person sees on the button: its text, else the names of its symbols.
        std::string texts, symbols;
        for (const auto& inner : nodes) {
            if (inner.type != Type::text && inner.type != Type::symbol) continue;
            const double cx = inner.frame.x + inner.frame.width / 2, cy = inner.frame.y + inner.frame.height / 2;
            if (cx < f.x || cx > f.x + f.width || cy < f.y || cy > f.y + f.height) continue;
            auto& label = inner.type == Type::text ? texts : symbols;
            label += (label.empty() ? "" : " ") + (inner.type == Type::text ? inner.text : inner.name);
        }
        links.push_back({node.url, {f.x, f.y, f.width, f.height}, texts.empty() ? symbols : texts});
    }
    return links;
}

nlohmann::json controlNodes(const Protocol::ListItem& control, const std::string& opened, double& width, double& height) {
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
    symbol.name = control.systemImage;
    symbol.color = CoreGraphics::Color::white();
    nodes.push_back(symbol);
    CoreGraphics::RenderNode title;
    title.type = CoreGraphics::RenderNode::Type::text;
    title.text = control.title;
    title.font = CoreGraphics::Font::system(12, CoreGraphics::Font::Weight::medium);
    title.color = CoreGraphics::Color::white();
    title.textAlignment = "center";
    title.numberOfLines = 1;
    title.frame = {4, 84, width - 8, 20};
    nodes.push_back(title);
    CoreGraphics::RenderNode link;
    link.type = CoreGraphics::RenderNode::Type::link;
    link.frame = button.frame;
    link.url = opened;
    nodes.push_back(link);
    return CoreGraphics::nodesToJSON(nodes);
}

nlohmann::json spokenElements(const nlohmann::json& elements, const std::string& language) {
    nlohmann::json described = nlohmann::json::array();
    if (!elements.is_array()) return described;
    for (const auto& entry : elements) {
        const auto parsed = CoreGraphics::elementsFromJSON(nlohmann::json::array({entry}));
        if (parsed.empty()) continue;  // a damaged entry is left out, as elementsFromJSON leaves it
        nlohmann::json j = parsed.front();
        j["spoken"] = parsed.front().spoken(language);
        // The system's word on a link it does not honour (markIgnoredLinks) stays with the element.
        if (entry.contains("ignoredLink")) j["ignoredLink"] = entry["ignoredLink"];
        described.push_back(j);
    }
    return described;
}

nlohmann::json controlElements(const Protocol::ListItem& control, const nlohmann::json& nodes) {
    // Control Center makes the control one button that says its title.
    CoreGraphics::AccessibilityElement button;
    button.label = control.title;
    button.traits = {CoreGraphics::AccessibilityTrait::button};
    const auto drawn = CoreGraphics::nodesFromJSON(nodes);
    for (const auto& node : drawn)
        if (node.type == CoreGraphics::RenderNode::Type::link) button.activationFrame = node.frame;
    button.frame = button.activationFrame.value_or(CoreGraphics::CGRect{});
    // The title under the round button belongs to it: the element covers both.
    for (const auto& node : drawn)
        if (node.type == CoreGraphics::RenderNode::Type::text) button.frame = CoreGraphics::unionRect(button.frame, node.frame);
    return nlohmann::json::array({button});
}

std::vector<std::string> shippedLanguages(const Tool& tool) {
    std::set<std::string> languages;
    for (const char* extension : {kWidgetExtension, kShareExtension, kLockedExtension}) {
        Foundation::Bundle bundle(tool.context.bundlePath(extension));
        for (const auto& l : bundle.localizations()) languages.insert(l);
        languages.insert(bundle.developmentLocalization());
    }
    return {languages.begin(), languages.end()};
}

std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> items;
    std::stringstream list(text);
    for (std::string item; std::getline(list, item, ',');)
        if (!item.empty()) items.push_back(item);
    return items;
}

bool fitsTheLargestPhone(const Foundation::ScreenSize& size) {
    constexpr double kShorterSide = 430, kLongerSide = 932;
    return std::min(size.width, size.height) <= kShorterSide && std::max(size.width, size.height) <= kLongerSide;
}

// A screen past the largest phone is refused here as in a manifest: a set recorded on one could
// never be read again.
std::string screenListProblem(const std::string& text) {
    if (splitList(text).empty()) return "expected screens WxH,WxH...";
    for (const auto& s : splitList(text)) {
        Foundation::ScreenSize size;
        if (!Foundation::ScreenSize::parse(s, size)) return "expected screens WxH,WxH..., not " + s;
        if (!fitsTheLargestPhone(size)) return s + " is larger than the largest phone the tool knows (430x932)";
    }
    return "";
}


std::string appearanceListProblem(const std::string& text) {
    std::string offered;
    for (const auto& a : kAppearances) offered += (offered.empty() ? "" : ",") + a;
    if (splitList(text).empty()) return "expected appearances from " + offered;
    for (const auto& a : splitList(text))
        if (auto why = notOneOf(a, kAppearances, "an appearance"); !why.empty()) return why;
    return "";
}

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

std::string surfaceSlug(const std::string& surface, const std::string& variant, const std::string& language) {
    std::string slug = surface + "-" + variant + "-" + language;
    for (auto& c : slug)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') c = '_';
    return slug;
}

Result<std::vector<SurfaceJob>> phoneSurfaces(const Tool& tool, const ScratchPhone& scratch, const std::vector<std::string>& appearances) {
    std::vector<SurfaceJob> jobs;
    // An extension the system would not start on this version has no surfaces (surfacesLeftOut says so).
    const auto list = tool.context.systemTooOldFor(kWidgetExtension) ? Protocol::ListAnswer{} : TRY(extensions::list(tool.context));
    for (const auto& item : list.items) {
        if (item.type != Protocol::ItemType::widget) {
            jobs.push_back({"control", item.kind, [](const Tool& t, SurfacePicture& p) -> Result<void> {
                                const auto listed = TRY(extensions::list(t.context));
                                const auto pressed = TRY(extensions::pressControl(t.context));
                                for (const auto& i : listed.items) {
                                    if (i.type != Protocol::ItemType::control) continue;
                                    p.nodes = controlNodes(i, pressed.opened.value_or(""), p.width, p.height);
                                    p.elements = controlElements(i, p.nodes);
                                    p.links = linksOf(p.nodes);
                                    p.extension = kWidgetExtension;
                                }
                                return {};
                            }});
            continue;
        }
        for (const auto& family : item.families) {
            const bool homeScreen = WidgetKit::isHomeScreenFamily(*WidgetKit::familyFromName(family));
            std::vector<ScreenLook> looks;
            if (!homeScreen) looks = {lockScreenLook()};
            else
                for (const auto& appearance : appearances)
                    if (!appearanceRefusal(appearance, tool.context.osVersion)) looks.push_back(homeScreenLook(appearance));
            auto widgetJob = [&](const ScreenLook& look, const std::string& variant, Protocol::TimelineKind entry) {
                jobs.push_back({item.kind, variant, [kind = item.kind, family, look, entry](const Tool& t, SurfacePicture& p) -> Result<void> {
                                    const auto answer = TRY(renderWidgetRequest(t, kind, family, look.mode, look.scheme, entry));
                                    p.width = answer.surface.width;
                                    p.height = answer.surface.height;
                                    p.nodes = answer.surface.nodes;
                                    p.links = linksOf(p.nodes);
                                    p.taps = WidgetKit::tapRegions(TRY(drawnWidget(answer)));
                                    p.elements = markIgnoredLinks(answer.surface.elements, p.taps);
                                    p.extension = kWidgetExtension;
                                    p.mode = drawingModeOf(answer.renderingMode);
                                    applyLook(p, look, family);
                                    return {};
                                }});
            };
            for (const auto& look : looks)
                widgetJob(look, look.appearance.empty() ? family : family + "_" + look.appearance, Protocol::TimelineKind::timeline);
            // The placeholder, as the widget gallery and a widget's first showing draw it: once a
            // family, on the light Home Screen or the Lock Screen.
            if (homeScreen && std::find(appearances.begin(), appearances.end(), "light") == appearances.end()) continue;
            widgetJob(homeScreen ? homeScreenLook("light") : lockScreenLook(), family + "_placeholder", Protocol::TimelineKind::placeholder);
        }
    }
    auto shareJob = [&](const std::string& variant, const std::string& file) {
        jobs.push_back({"share overlay", variant, [file, scratchDir = scratch.deviceDirectory](const Tool& t, SurfacePicture& p) -> Result<void> {
                            Tool s = t;
                            s.context.deviceDirectory = scratchDir;
                            const auto answer = TRY(shareFiles(s, {file}, {}));
                            p.width = answer.surface.width;
                            p.height = answer.surface.height;
                            p.nodes = answer.surface.nodes;
                            p.elements = answer.surface.elements;
                            p.extension = kShareExtension;
                            return {};
                        }});
    };
    if (!tool.context.systemTooOldFor(kShareExtension)) {
        shareJob(kShareVariants[0], scratch.raw);
        shareJob(kShareVariants[1], scratch.jpeg);
    }
    auto lockedJob = [&](const std::string& variant, const std::string& script) {
        jobs.push_back({"view finder", variant, [script](const Tool& t, SurfacePicture& p) -> Result<void> {
                            const auto answer = TRY(runLocked(t, script));
                            p.width = answer.width;
                            p.height = answer.height;
                            p.nodes = answer.surface.nodes;
                            p.elements = answer.surface.elements;
                            p.extension = kLockedExtension;
                            return {};
                        }});
    };
    if (!tool.context.systemTooOldFor(kLockedExtension)) {
        lockedJob(kViewFinderVariants[0], "appear");
        lockedJob(kViewFinderVariants[1], "appear,unlock-fail");
    }
    // Each surface keeps the memory of the extension run that described it (the largest, where a
    // job runs more than one); the job runs on one thread, which the scope watches.
    for (auto& job : jobs)
        job.describe = [describe = std::move(job.describe)](const Tool& t, SurfacePicture& p) -> Result<void> {
            const ExtensionMemoryScope memory;
            auto described = describe(t, p);
            p.memory = memory.largest();
            return described;
        };
    return jobs;
}

std::vector<std::pair<std::string, std::string>> surfaceVariantsLeftOut(const Tool& tool) {
    std::vector<std::pair<std::string, std::string>> left;
    if (tool.context.systemTooOldFor(kShareExtension))
        for (const char* variant : kShareVariants) left.emplace_back("share overlay", variant);
    if (tool.context.systemTooOldFor(kLockedExtension))
        for (const char* variant : kViewFinderVariants) left.emplace_back("view finder", variant);
    return left;
}

std::vector<std::string> surfacesLeftOut(const Tool& tool) {
    std::vector<std::string> lines;
    for (const auto& [extension, surfaces] : {std::pair{kWidgetExtension, "the widgets and the control"}, std::pair{kShareExtension, "the share overlay"},
                                              std::pair{kLockedExtension, "the view finder"}})
        if (auto why = tool.context.systemTooOldFor(extension)) lines.push_back(std::string("left out ") + surfaces + ": " + *why);
    return lines;
}

}  // namespace device
