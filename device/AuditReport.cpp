// The audit's baseline file and its report folder.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Audit.h"
#include "Foundation/System.h"
#include "Tool.h"

namespace device {

namespace fs = std::filesystem;

namespace {
// A baseline is a list of keys a team commits, some 250 bytes a finding: tens of thousands of
// findings fit, and a bigger file is no baseline. (Parsed, JSON takes many times its size.)
constexpr off_t kMaximumBaselineBytes = 8 << 20;
// {"accepted": [{...}]} nests three deep; a file nested far deeper is no baseline, and would cost
// memory for every level before its end showed it.
constexpr size_t kMaximumBaselineNesting = 8;

// How deeply arrays and objects nest in `text`, not counting brackets inside strings.
size_t nestingDepth(std::string_view text) {
    // Counts the deepest level of [ or { reached. A closing bracket at depth zero is ignored so
    // the count never goes below zero. For {"accepted": [{"a": "]"}]} the bracket inside the
    // string is skipped and the result is 3.
    size_t depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (const char c : text) {
        if (inString) {
            // A backslash makes the next character literal, so an escaped quote does not end the
            // string and brackets after it stay uncounted.
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}
}  // namespace

// Steps go cheapest first: size from stat, then the nesting scan, then the full parse. An
// oversized or deeply nested file is refused before nlohmann::json builds anything from it. Each
// key comes from AuditFinding::key on the four text fields, and duplicate entries collapse in the
// set.
Foundation::Result<std::set<std::string>> readAuditBaseline(const std::string& path) {
    struct stat info {};
    auto fd = TRY(Foundation::System::openRegularFileForReading(path, info, "the baseline " + path));
    // 8 << 20 is 8,388,608 bytes, the 8 MiB the message names.
    if (info.st_size > kMaximumBaselineBytes) return Foundation::Error::withDescription("the baseline " + path + " is larger than 8 MiB: not an audit baseline");
    const std::string bytes = TRY(Foundation::System::readAll(fd.get(), path));
    const auto refuse = [&](const std::string& why) {
        return Foundation::Error::withDescription("the baseline " + path + " is not an audit baseline (" + why + "); write one with quorvel audit --write-baseline");
    };
    if (nestingDepth(bytes) > kMaximumBaselineNesting) return refuse("nested more than " + std::to_string(kMaximumBaselineNesting) + " deep");
    // Parsing with no callback and exceptions off yields a discarded value instead of throwing on
    // malformed text or invalid UTF-8.
    const auto json = nlohmann::json::parse(bytes, nullptr, false);
    if (json.is_discarded()) return refuse("not JSON in UTF-8");
    if (!json.is_object() || !json.contains("accepted") || !json["accepted"].is_array()) return refuse("no \"accepted\" list");
    std::set<std::string> keys;
    for (const auto& entry : json["accepted"]) {
        if (!entry.is_object()) return refuse("an entry is not an object");
        AuditFinding f;
        // All four fields must be strings before any is copied, so the assignments below cannot
        // throw on a type mismatch.
        for (const char* field : {"surface", "check", "element", "problem"})
            if (!entry.contains(field) || !entry[field].is_string()) return refuse(std::string("an entry has no text \"") + field + "\"");
        f.surface = entry["surface"];
        f.element = entry["element"];
        f.problem = entry["problem"];
        const nlohmann::json check = entry["check"];
        f.check = check.get<AuditCheck>();
        // The check is converted to AuditCheck and back to JSON. Only when that round trip
        // reproduces the file's value is the entry accepted, so a name that does not survive the
        // conversion unchanged is refused.
        if (nlohmann::json(f.check) != check) return refuse("unknown check " + check.dump());
        keys.insert(f.key());
    }
    return keys;
}

// Every finding of every surface goes into the list, accepted before or not, so the written file
// accepts exactly what this run found. The "measured" value is written too, though
// readAuditBaseline neither requires nor reads it.
Foundation::Result<void> writeAuditBaseline(const std::string& path, const std::vector<AuditedSurface>& surfaces) {
    nlohmann::json accepted = nlohmann::json::array();
    for (const auto& s : surfaces)
        for (const auto& f : s.findings)
            accepted.push_back({{"surface", f.surface}, {"check", f.check}, {"element", f.element}, {"problem", f.problem}, {"measured", f.measured}});
    const nlohmann::json baseline = {{"accepted", accepted}};
    // Uses a one-space indent and keeps non-ASCII text as UTF-8. Invalid UTF-8 is replaced rather
    // than making dump throw, and the trailing newline ends the file's last line.
    return Foundation::System::writeFileAtomically(path, baseline.dump(1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

namespace {

// A colour of its own for each element, going round the hue circle.
std::string outlineColour(size_t index) {
    static const char* colours[] = {"#FF3B30", "#34C759", "#007AFF", "#FF9500", "#AF52DE", "#00C7BE", "#FF2D55", "#5856D6", "#FFCC00", "#A2845E"};
    // There are ten colours and the index wraps, so element 10 (the eleventh) gets the same colour
    // as element 0.
    return colours[index % (sizeof colours / sizeof *colours)];
}

std::string number(double v) {
    // Default stream formatting keeps six significant digits: 390 prints as 390 and 0.5 as 0.5,
    // but 1234567 would print as 1.23457e+06.
    std::ostringstream s;
    s << v;
    return s.str();
}

// The surface's picture with each element outlined and numbered, beside the legend of what
// VoiceOver says for each, as one SVG.
void writeOutlined(const std::string& file, const std::string& picture, const AuditedSurface& s) {
    // The legend sits 24 right of the picture and is 360 wide; each legend row is 20 tall.
    const double legendWidth = 360, line = 20;
    const double width = s.picture.width + 24 + legendWidth;
    // Tall enough for the picture or for the heading plus one row per element: 5 elements need 16
    // + 20 × 6 = 136.
    const double height = std::max(s.picture.height, 16 + line * double(s.elements.size() + 1));
    std::ofstream svg(file);
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"" << number(width) << "\" height=\""
        << number(height) << "\" font-family=\"system-ui, 'Noto Sans CJK SC', sans-serif\" font-size=\"13\">\n";
    svg << "<rect width=\"100%\" height=\"100%\" fill=\"#FFFFFF\"/>\n";
    // The picture is named by file name only. writeAuditReport puts the PNG and this SVG in the
    // same folder, so the reference resolves beside the SVG.
    svg << "<image x=\"0\" y=\"0\" width=\"" << number(s.picture.width) << "\" height=\"" << number(s.picture.height) << "\" xlink:href=\""
        << htmlEscape(picture) << "\"/>\n";
    for (size_t i = 0; i < s.elements.size(); ++i) {
        const auto& f = s.elements[i].frame;
        const std::string colour = outlineColour(i);
        // Inset by 1 on each side and shrunk by 2, so the 2-wide stroke lies inside the element's
        // frame. The size is clamped at 0 for frames under 2 wide or tall.
        svg << "<rect x=\"" << number(f.x + 1) << "\" y=\"" << number(f.y + 1) << "\" width=\"" << number(std::max(0.0, f.width - 2)) << "\" height=\""
            << number(std::max(0.0, f.height - 2)) << "\" fill=\"none\" stroke=\"" << colour << "\" stroke-width=\"2\"/>\n";
        svg << "<text x=\"" << number(f.x + 4) << "\" y=\"" << number(f.y + 15) << "\" fill=\"" << colour << "\" font-weight=\"bold\">" << i + 1 << "</text>\n";
        // Row i sits at 16 + 20 × (i + 1), so the first element's row is at 36, below the heading
        // at 16. The 12-high swatch starts 11 above that baseline.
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
    // Totals are counted before any output because the summary line comes before the sections.
    // With 3 findings of which 1 key is in accepted, the line reads 3 findings and 2 not accepted.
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
        // A surface name is SCREEN/SLUG, so its files go in one subfolder per screen, which must
        // exist before either file is written.
        fs::create_directories(svg.parent_path(), ec);
        if (ec) return Foundation::Error::withDescription("cannot make " + svg.parent_path().string() + ": " + ec.message());
        const SurfacePicture& p = s.picture;
        const std::string png = (fs::path(folder) / (s.name + ".png")).string();
        // A surface with no extension gets no PNG, though its SVG still refers to the PNG's file
        // name.
        if (!p.extension.empty()) TRY(writePicture(tool, p.extension, p.nodes, p.width, p.height, png, p.mode, p.wallpaper));
        writeOutlined(svg.string(), fs::path(png).filename().string(), s);
        html << "<section id=\"" << htmlEscape(s.name) << "\"><h2>" << htmlEscape(s.name) << "</h2><img src=\"" << htmlEscape(s.name + ".svg")
             << "\" alt=\"" << htmlEscape(s.picture.surface + " " + s.picture.variant + " with its accessibility elements outlined") << "\">\n<ul>";
        if (s.findings.empty()) html << "<li>nothing found</li>";
        for (const auto& f : s.findings)
            html << "<li" << (accepted.count(f.key()) ? "" : " class=\"new\"") << "><code>" << htmlEscape(f.line()) << "</code></li>\n";
        html << "</ul></section>\n";
    }
    html << "</body></html>\n";
    // A failed open or any failed write leaves the stream failed, so this one check after the last
    // write reports them all.
    if (!html.flush()) return Foundation::Error::withDescription("cannot write " + (fs::path(folder) / "index.html").string());
    return {};
}

}  // namespace device
