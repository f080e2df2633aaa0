// The gallery: every surface as a picture, in every language the extensions ship, on one page.
#include "ExtensionKit/Protocol.h"
#include "gallery/Gallery.h"
#include "kit/OwnedFolder.h"
#include "phone/WidgetTaps.h"
#include "kit/TextFile.h"
#include "WidgetKit/WidgetFamily.h"

#include <filesystem>
#include <set>
#include <sstream>

#include "Foundation/Bundle.h"
#include "Foundation/FileManager.h"
#include "Foundation/UserDefaults.h"
#include "kit/PlistJSON.h"
#include "drawing/Pictures.h"
#include "CoreGraphics/RenderNode.h"

namespace device {

namespace fs = std::filesystem;

namespace {

// One area of a picture's image map: where, the link it follows (or "#" where the host app is
// launched with no URL), and what a tap there does in words.
struct MapArea {
    CoreGraphics::CGRect frame;
    std::string href, says, ignoredLink;
    bool wholeWidget = false;
};

// A widget's areas are what the system does with a tap (topmost first, as an image map picks the
// first that holds the point); other surfaces' are their links.
std::vector<MapArea> mapAreas(const GalleryPicture& p) {
    // A link that runs script or is no URL at all is followed nowhere.
    const auto href = [](const std::optional<std::string>& url) { return url && WidgetKit::isOpenableURL(*url) ? *url : std::string("#"); };
    std::vector<MapArea> areas;
    for (const auto& region : p.taps) {
        const auto& tap = region.tap;
        areas.push_back({region.frame, href(tap.opened), tapSentence(tap) + " (" + tap.rule + ")", tap.ignoredLink.value_or(""),
                         &region == &p.taps.back()});
    }
    if (!p.taps.empty()) return areas;
    for (const auto& link : p.links)
        areas.push_back({{link.frame.x, link.frame.y, link.frame.width, link.frame.height}, href(link.url), "opens " + link.url, "", false});
    return areas;
}

// The index page, written whole or not at all: a full disk fails the command.
Result<void> writeIndex(const std::string& folder, const std::vector<GalleryPicture>& pictures, const Tool& tool, const nlohmann::json& settings) {
    std::ostringstream html;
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
.hit.ignored { outline-color: rgba(142,142,147,.9); }
#opened { position: fixed; bottom: 16px; right: 16px; background: #1c1c1e; color: white; padding: 8px 12px; border-radius: 8px; font-size: 13px; }
code { font-size: 11px; }
</style>
<script>
function opened(area) { document.getElementById('opened').textContent = area.title; return false; }
</script></head><body>
<h1>Quorvel gallery</h1>
<p>Every surface of the three extensions, drawn by the device tool. Hover a picture to outline its links (grey: a link the system does not honour in that family); hover or click anywhere on a widget to see what the system opens for a tap there.</p>
<p>Screen )" << htmlEscape(tool.context.screenText) << ", iOS " << htmlEscape(tool.context.osVersion) << ", settings <code>"
         << htmlEscape(settings.dump()) << "</code></p>\n";
    std::string language;
    int index = 0;
    for (const auto& p : pictures) {
        if (p.language != language) {
            if (!language.empty()) html << "</div>\n";
            language = p.language;
            html << "<h2>Language: " << htmlEscape(language) << "</h2>\n<div class=\"grid\">\n";
        }
        const std::string map = "map" + std::to_string(index++);
        html << "<figure><div class=\"frame\"><img src=\"" << htmlEscape(p.file) << "\" width=\"" << p.width << "\" height=\"" << p.height
             << "\" usemap=\"#" << map << "\" alt=\"" << htmlEscape(p.surface + " " + p.variant) << "\">\n";
        const auto areas = mapAreas(p);
        for (const auto& area : areas) {
            const auto& f = area.frame;
            if (area.wholeWidget) continue;  // the whole picture needs no outline
            html << "<div class=\"hit" << (area.ignoredLink.empty() ? "" : " ignored") << "\" style=\"left:" << f.x << "px;top:" << f.y
                 << "px;width:" << f.width << "px;height:" << f.height << "px\"></div>\n";
        }
        html << "</div><map name=\"" << map << "\">\n";
        for (const auto& area : areas) {
            const auto& f = area.frame;
            html << "<area shape=\"rect\" coords=\"" << f.x << "," << f.y << "," << f.x + f.width << "," << f.y + f.height << "\" href=\""
                 << htmlEscape(area.href) << "\" title=\"" << htmlEscape(area.says) << "\" alt=\"" << htmlEscape(area.says) << "\"";
            if (!area.ignoredLink.empty()) html << " data-ignored-link=\"" << htmlEscape(area.ignoredLink) << "\"";
            html << " onclick=\"return opened(this)\">\n";
        }
        html << "</map><figcaption><b>" << htmlEscape(p.surface) << "</b> — " << htmlEscape(p.variant) << "<br>screen "
             << htmlEscape(tool.context.screenText) << ", " << p.width << "×" << p.height << " pt, language " << htmlEscape(p.language);
        if (p.memory) html << "<br>memory: " << htmlEscape(describeMemory(*p.memory));
        for (const auto& link : p.links) html << "<br><code>" << htmlEscape(link.url) << "</code>";
        html << "</figcaption></figure>\n";
    }
    if (!language.empty()) html << "</div>\n";
    html << "<div id=\"opened\">hover or click a button</div>\n</body></html>\n";
    return writeTextFile((fs::path(folder) / "index.html").string(), html.str());
}

}  // namespace

std::string defaultGalleryFolder() {
    return (fs::path(DeviceContext::defaultDeviceDirectory()).parent_path() / "gallery").string();
}

// The host app's settings the pictures were drawn with, for the index. A suite that cannot be
// read says so there, never shown as no settings; the pictures are still worth drawing.
nlohmann::json drawnWithSettings() {
    const auto all = appGroupSettingsJSON();
    if (!all) return {{"unreadable", all.error().localizedDescription}};
    nlohmann::json settings = nlohmann::json::object();
    for (const char* key : {quorvel::kBackgroundColorKey, quorvel::kDevicesKey})
        if (all->contains(key)) settings[key] = (*all)[key];
    return settings;
}

Result<std::string> prepareGalleryFolder(const std::string& named) {
    const std::string folder = resolvedFolder(named);
    if (auto why = whyNotOwnable(folder)) return failure("the gallery folder " + named + ": " + *why);
    TRY(prepareOwnedFolder(folder));
    return folder;
}

Result<void> writeGalleryPages(const std::string& folder, const std::vector<GalleryPicture>& pictures, const Tool& tool,
                               const nlohmann::json& settings) {
    nlohmann::json manifest = nlohmann::json::array();
    for (const auto& p : pictures)
        manifest.push_back({{"file", p.file}, {"surface", p.surface}, {"variant", p.variant}, {"language", p.language},
                            {"width", p.width}, {"height", p.height}, {"links", p.links}, {"taps", tapRegionsJSON(p.taps)},
                            {"memory", p.memory ? nlohmann::json(*p.memory) : nlohmann::json(nullptr)}});
    TRY(writeTextFile((fs::path(folder) / "gallery.json").string(), manifest.dump(2) + "\n"));
    return writeIndex(folder, pictures, tool, settings);
}

Result<std::vector<GalleryPicture>> buildGallery(const Tool& tool, const std::string& folder, const SurfaceSelection& selection) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return failure("cannot make the gallery folder " + folder + ": " + ec.message());
    std::vector<GalleryPicture> pictures;
    const auto scratch = TRY(ScratchPhone::make());
    const auto languages = shippedLanguages(tool);
    for (const auto& line : surfacesLeftOut(tool)) tool.note(line);
    const auto jobs = TRY(phoneSurfaces(tool, *scratch));
    const auto settings = drawnWithSettings();

    const auto nameOf = [&](const SurfaceJob& job, const std::string& language) {
        return tool.context.screenText + "/" + surfaceSlug(job.surface, job.variant, language);
    };
    std::vector<std::string> names;
    for (const auto& language : languages)
        for (const auto& job : jobs) names.push_back(nameOf(job, language));
    auto chosen = selection.select(names);
    if (!chosen) {
        tool.failureStatus = 2;  // a pattern that matches no surface is a mistake in the command line
        return chosen.error();
    }
    const std::set<std::string> keep(chosen->begin(), chosen->end());
    size_t done = 0;
    for (const auto& language : languages) {
        Tool t = tool;
        t.context.language = language;
        for (const auto& job : jobs) {
            if (!keep.count(nameOf(job, language))) continue;
            GalleryPicture p;
            p.surface = job.surface;
            p.variant = job.variant;
            p.language = language;
            p.file = (fs::path(folder) / (surfaceSlug(job.surface, job.variant, language) + ".png")).string();
            TRY(drawSurface(t, job, p));
            p.file = fs::path(p.file).filename().string();
            pictures.push_back(p);
            tool.progress(++done, keep.size(), nameOf(job, language));
        }
    }
    tool.endProgress();
    TRY(writeGalleryPages(folder, pictures, tool, settings));
    return pictures;
}


}  // namespace device
