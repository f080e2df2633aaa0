// The audit's report folder: a picture of each surface with its elements outlined, and index.html.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "audit/Audit.h"
#include "Foundation/System.h"
#include "phone/Tool.h"
#include "drawing/Pictures.h"

namespace device {

namespace fs = std::filesystem;

namespace {

// A colour of its own for each element, going round the hue circle.
std::string outlineColour(size_t index) {
    static const char* colours[] = {"#FF3B30", "#34C759", "#007AFF", "#FF9500", "#AF52DE", "#00C7BE", "#FF2D55", "#5856D6", "#FFCC00", "#A2845E"};
    return colours[index % (sizeof colours / sizeof *colours)];
}

std::string number(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

// The surface's picture with each element outlined and numbered, beside the legend of what
// VoiceOver says for each, as one SVG.
void writeOutlined(const std::string& file, const std::string& picture, const AuditedSurface& s) {
    const double legendWidth = 360, line = 20;
    const double width = s.picture.width + 24 + legendWidth;
    const double height = std::max(s.picture.height, 16 + line * double(s.elements.size() + 1));
    std::ofstream svg(file);
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"" << number(width) << "\" height=\""
        << number(height) << "\" font-family=\"system-ui, 'Noto Sans CJK SC', sans-serif\" font-size=\"13\">\n";
    svg << "<rect width=\"100%\" height=\"100%\" fill=\"#FFFFFF\"/>\n";
    svg << "<image x=\"0\" y=\"0\" width=\"" << number(s.picture.width) << "\" height=\"" << number(s.picture.height) << "\" xlink:href=\""
        << htmlEscape(picture) << "\"/>\n";
    for (size_t i = 0; i < s.elements.size(); ++i) {
        const auto& f = s.elements[i].frame;
        const std::string colour = outlineColour(i);
        svg << "<rect x=\"" << number(f.x + 1) << "\" y=\"" << number(f.y + 1) << "\" width=\"" << number(std::max(0.0, f.width - 2)) << "\" height=\""
            << number(std::max(0.0, f.height - 2)) << "\" fill=\"none\" stroke=\"" << colour << "\" stroke-width=\"2\"/>\n";
        svg << "<text x=\"" << number(f.x + 4) << "\" y=\"" << number(f.y + 15) << "\" fill=\"" << colour << "\" font-weight=\"bold\">" << i + 1 << "</text>\n";
        const double y = 16 + line * double(i + 1);
        svg << "<rect x=\"" << number(s.picture.width + 24) << "\" y=\"" << number(y - 11) << "\" width=\"12\" height=\"12\" fill=\"" << colour << "\"/>\n";
        svg << "<text x=\"" << number(s.picture.width + 42) << "\" y=\"" << number(y) << "\">" << i + 1 << ". " << htmlEscape(s.elements[i].spoken())
            << "</text>\n";
    }
    svg << "<text x=\"" << number(s.picture.width + 24) << "\" y=\"16\" font-weight=\"bold\">VoiceOver, in order</text>\n</svg>\n";
}

}  // namespace

Foundation::Result<void> writeAuditReport(const Tool& tool, const std::string& folder, const std::vector<AuditedSurface>& surfaces,
                                          const std::set<std::string>& accepted) {
    std::ofstream html(fs::path(folder) / "index.html");
    size_t total = 0, fresh = 0;
    for (const auto& s : surfaces)
        for (const auto& f : s.findings) {
            ++total;
            fresh += accepted.count(f.key()) ? 0 : 1;
        }
    html << R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Quorvel accessibility audit</title>
<style>
body { font-family: system-ui, "Noto Sans CJK SC", sans-serif; background: #f2f2f7; margin: 24px; color: #1c1c1e; }
section { background: white; border-radius: 12px; padding: 12px; margin-bottom: 24px; }
img { max-width: 100%; } li.new { color: #c00; } code { font-size: 12px; }
</style></head><body>
<h1>Accessibility audit</h1>
)";
    html << "<p>" << total << " findings on " << surfaces.size() << " surfaces, " << fresh << " not accepted. iOS " << htmlEscape(tool.context.osVersion)
         << ".</p>\n";
    for (const auto& s : surfaces) {
        const fs::path svg = fs::path(folder) / (s.name + ".svg");
        std::error_code ec;
        fs::create_directories(svg.parent_path(), ec);
        if (ec) return Foundation::Error::withDescription("cannot make " + svg.parent_path().string() + ": " + ec.message());
        const SurfacePicture& p = s.picture;
        const std::string png = (fs::path(folder) / (s.name + ".png")).string();
        if (!p.extension.empty()) TRY(writePicture(tool, p.extension, p.nodes, p.width, p.height, png, p.mode, p.wallpaper));
        writeOutlined(svg.string(), fs::path(png).filename().string(), s);
        html << "<section id=\"" << htmlEscape(s.name) << "\"><h2>" << htmlEscape(s.name) << "</h2><img src=\"" << htmlEscape(s.name + ".svg")
             << "\" alt=\"" << htmlEscape(s.picture.surface + " " + s.picture.variant + " with its accessibility elements outlined") << "\">\n";
        if (s.picture.memory) html << "<p>memory: " << htmlEscape(describeMemory(*s.picture.memory)) << "</p>\n";
        html << "<ul>";
        if (s.findings.empty()) html << "<li>nothing found</li>";
        for (const auto& f : s.findings)
            html << "<li" << (accepted.count(f.key()) ? "" : " class=\"new\"") << "><code>" << htmlEscape(f.line()) << "</code></li>\n";
        html << "</ul></section>\n";
    }
    html << "</body></html>\n";
    if (!html.flush()) return Foundation::Error::withDescription("cannot write " + (fs::path(folder) / "index.html").string());
    return {};
}

}  // namespace device
