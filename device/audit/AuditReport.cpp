// The audit's report folder: a picture of each surface with its elements outlined, and index.html,
// which opens on a summary by check and by surface with a link to each new finding.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <span>
#include <sstream>
#include <string_view>

#include "Foundation/Base64.h"
#include "Foundation/System.h"
#include "Foundation/Unicode.h"
#include "audit/Audit.h"
#include "audit/Baseline.h"
#include "drawing/Pictures.h"
#include "kit/TextFile.h"
#include "phone/Tool.h"
#include "kit/Words.h"

namespace device {

namespace fs = std::filesystem;

namespace {

// A colour of its own for each element, going round the hue circle.
std::string outlineColour(size_t index) {
    static const char* colours[] = {"#FF3B30", "#34C759", "#007AFF", "#FF9500", "#AF52DE", "#00C7BE", "#FF2D55", "#5856D6", "#FFCC00", "#A2845E"};
    return colours[index % (sizeof colours / sizeof *colours)];
}

// Text for the SVG and the page: what XML 1.0 cannot hold would make the SVG no image at all, so
// invalid UTF-8 becomes U+FFFD and control characters (but tab, line feed and return) and the
// non-characters U+FFFE and U+FFFF are left out.
std::string markupText(const std::string& text) {
    const std::string valid = Foundation::validUTF8(text);
    std::string kept;
    kept.reserve(valid.size());
    for (size_t i = 0; i < valid.size(); ++i) {
        const auto c = static_cast<unsigned char>(valid[i]);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
        if (c == 0xEF && i + 2 < valid.size() && static_cast<unsigned char>(valid[i + 1]) == 0xBF &&
            (static_cast<unsigned char>(valid[i + 2]) & 0xFE) == 0xBE) {
            i += 2;
            continue;
        }
        kept += valid[i];
    }
    return htmlEscape(kept);
}

std::string number(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

// The surface's picture with each element outlined and numbered, beside the legend of what
// VoiceOver says for each, as one SVG. The picture is embedded: a browser shows an SVG used as an
// image without loading any file it names.
std::string outlined(const std::string& pictureDataURL, const AuditedSurface& s) {
    const double legendWidth = 360, line = 20;
    const double width = s.picture.width + 24 + legendWidth;
    const double height = std::max(s.picture.height, 16 + line * double(s.elements.size() + 1));
    std::ostringstream svg;
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"" << number(width) << "\" height=\""
        << number(height) << "\" font-family=\"system-ui, 'Noto Sans CJK SC', sans-serif\" font-size=\"13\">\n";
    svg << "<rect width=\"100%\" height=\"100%\" fill=\"#FFFFFF\"/>\n";
    if (!pictureDataURL.empty())
        svg << "<image x=\"0\" y=\"0\" width=\"" << number(s.picture.width) << "\" height=\"" << number(s.picture.height) << "\" href=\""
            << pictureDataURL << "\"/>\n";
    for (size_t i = 0; i < s.elements.size(); ++i) {
        const auto& f = s.elements[i].frame;
        const std::string colour = outlineColour(i);
        svg << "<rect x=\"" << number(f.x + 1) << "\" y=\"" << number(f.y + 1) << "\" width=\"" << number(std::max(0.0, f.width - 2)) << "\" height=\""
            << number(std::max(0.0, f.height - 2)) << "\" fill=\"none\" stroke=\"" << colour << "\" stroke-width=\"2\"/>\n";
        svg << "<text x=\"" << number(f.x + 4) << "\" y=\"" << number(f.y + 15) << "\" fill=\"" << colour << "\" font-weight=\"bold\">" << i + 1 << "</text>\n";
        const double y = 16 + line * double(i + 1);
        svg << "<rect x=\"" << number(s.picture.width + 24) << "\" y=\"" << number(y - 11) << "\" width=\"12\" height=\"12\" fill=\"" << colour << "\"/>\n";
        svg << "<text x=\"" << number(s.picture.width + 42) << "\" y=\"" << number(y) << "\">" << i + 1 << ". "
            << markupText(s.elements[i].spoken(s.picture.language)) << "</text>\n";
    }
    svg << "<text x=\"" << number(s.picture.width + 24) << "\" y=\"16\" font-weight=\"bold\">VoiceOver, in order</text>\n</svg>\n";
    return svg.str();
}

// The picture just drawn, as a data: URL.
Foundation::Result<std::string> dataURL(const std::string& png) {
    struct stat info {};
    auto fd = TRY(Foundation::System::openRegularFileForReading(png, info, png));
    const std::string bytes = TRY(Foundation::System::readAll(fd.get(), png));
    return "data:image/png;base64," +
           Foundation::base64Encode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// A report file written whole, or one line naming it and why not (as a picture's write does).
Foundation::Result<void> writeReportFile(const std::string& path, std::string_view text) {
    auto written = writeTextFile(path, text);
    if (written.ok()) return {};
    const auto& error = written.error();
    return Foundation::Error::withDescription("cannot write " + path + ": " +
                                              (error.posixCode ? std::string(std::strerror(error.posixCode)) : error.localizedDescription));
}

std::string checkName(AuditCheck check) { return nlohmann::json(check).get<std::string>(); }

}  // namespace

Foundation::Result<void> writeAuditReport(const Tool& tool, const std::string& folder, const std::vector<AuditedSurface>& surfaces,
                                          const AuditVerdicts& verdicts) {
    struct Count {
        size_t all = 0, fresh = 0;
    };
    std::map<std::string, Count> byCheck;
    std::vector<Count> bySurface(surfaces.size());
    size_t total = 0, fresh = 0;
    bool systemDrawn = false;
    std::ostringstream newList;
    for (size_t i = 0; i < surfaces.size(); ++i) {
        const auto& s = surfaces[i];
        systemDrawn = systemDrawn || s.drawnBySystem;
        for (size_t j = 0; j < s.findings.size(); ++j) {
            const bool isNew = verdicts.isNew(s.findings[j]);
            auto& c = byCheck[checkName(s.findings[j].check)];
            ++c.all, ++total, ++bySurface[i].all;
            if (!isNew) continue;
            ++c.fresh, ++fresh, ++bySurface[i].fresh;
            newList << "<li><a href=\"#" << markupText(s.name + "-" + std::to_string(j + 1)) << "\">" << markupText(s.findings[j].line()) << "</a></li>\n";
        }
    }
    std::ostringstream html;
    html << R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Quorvel accessibility audit</title>
<style>
body { font-family: system-ui, "Noto Sans CJK SC", sans-serif; background: #f2f2f7; margin: 24px; color: #1c1c1e; }
section { background: white; border-radius: 12px; padding: 12px; margin-bottom: 24px; }
img { max-width: 100%; } li.new { color: #c00; } code { font-size: 12px; }
table { border-collapse: collapse; } td, th { padding: 2px 10px; text-align: left; } td.n { text-align: right; }
</style></head><body>
<h1>Accessibility audit</h1>
)";
    html << "<section id=\"summary\"><p>" << counted(long(total), "finding") << " on " << counted(long(surfaces.size()), "surface") << ", " << fresh << " not accepted. iOS "
         << markupText(tool.context.osVersion) << ".</p>\n";
    if (systemDrawn)
        html << "<p>Control Center draws a control itself, from its title and symbol: only the title (what VoiceOver says) is the "
                "extension's, and the checks on drawn text leave the control out.</p>\n";
    html << "<h2>By check</h2><table><tr><th>check</th><th>findings</th><th>new</th></tr>\n";
    for (const auto& [check, c] : byCheck) html << "<tr><td>" << check << "</td><td class=\"n\">" << c.all << "</td><td class=\"n\">" << c.fresh << "</td></tr>\n";
    html << "</table>\n<h2>New findings</h2>\n<ul>" << (fresh ? newList.str() : "<li>none</li>") << "</ul>\n";
    html << "<h2>By surface</h2><table><tr><th>surface</th><th>findings</th><th>new</th></tr>\n";
    for (size_t i = 0; i < surfaces.size(); ++i)
        html << "<tr><td><a href=\"#" << markupText(surfaces[i].name) << "\">" << markupText(surfaces[i].name) << "</a></td><td class=\"n\">"
             << bySurface[i].all << "</td><td class=\"n\">" << bySurface[i].fresh << "</td></tr>\n";
    html << "</table>\n";
    // Entries that accept what is no longer found: listed, since the next --write-baseline drops them.
    const auto stale = verdicts.stale(surfaces);
    if (!stale.empty()) {
        html << "<h2>Stale baseline entries</h2><p>" << stale.size() << " baseline entries match nothing any more (--write-baseline drops them):</p><ul>\n";
        for (const auto& e : stale)
            html << "<li class=\"stale\"><code>" << markupText(e.surface + "  " + checkName(e.check) + "  \"" + e.element + "\": " + e.problem) << "</code></li>\n";
        html << "</ul>\n";
    }
    html << "</section>\n";
    for (const auto& s : surfaces) {
        const fs::path svg = fs::path(folder) / (s.name + ".svg");
        std::error_code ec;
        fs::create_directories(svg.parent_path(), ec);
        if (ec) return Foundation::Error::withDescription("cannot make " + svg.parent_path().string() + ": " + ec.message());
        const SurfacePicture& p = s.picture;
        const std::string png = (fs::path(folder) / (s.name + ".png")).string();
        std::string picture;
        if (!p.extension.empty()) {
            SurfacePicture drawn = p;
            drawn.file = png;
            TRY(writePicture(tool, drawn));
            picture = TRY(dataURL(png));
        }
        TRY(writeReportFile(svg.string(), outlined(picture, s)));
        html << "<section id=\"" << markupText(s.name) << "\"><h2>" << markupText(s.name) << "</h2><img src=\"" << markupText(s.name + ".svg")
             << "\" alt=\"" << markupText(s.picture.surface + " " + s.picture.variant + " with its accessibility elements outlined") << "\">\n";
        if (s.picture.memory) html << "<p>memory: " << markupText(describeMemory(*s.picture.memory)) << "</p>\n";
        html << "<ul>";
        if (s.findings.empty()) html << "<li>nothing found</li>";
        for (size_t j = 0; j < s.findings.size(); ++j)
            html << "<li id=\"" << markupText(s.name + "-" + std::to_string(j + 1)) << "\"" << (verdicts.isNew(s.findings[j]) ? " class=\"new\"" : "")
                 << "><code>" << markupText(s.findings[j].line()) << "</code></li>\n";
        html << "</ul><p><a href=\"#summary\">back to the summary</a></p></section>\n";
    }
    html << "</body></html>\n";
    return writeReportFile((fs::path(folder) / "index.html").string(), html.str());
}

}  // namespace device
