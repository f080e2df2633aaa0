// The audit's checks. Each looks at the elements or the texts of one surface and holds them to a
// limit from the platform's guidelines or WCAG 2 (see the README's audit section).
#include "audit/AuditChecks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <regex>
#include <set>

#include "CoreText/TextLayout.h"

namespace device {

using CoreGraphics::AccessibilityElement;
using CoreGraphics::AccessibilityTrait;
using CoreGraphics::CGRect;
using CoreGraphics::Color;
using CoreGraphics::RenderNode;

std::string AuditFinding::key() const {
    nlohmann::json check_ = check;
    return surface + "\t" + check_.get<std::string>() + "\t" + element + "\t" + problem;
}

namespace {

std::string format(const char* pattern, double a, double b = 0) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, a, b);
    return buffer;
}

std::string frameText(const CGRect& f) { return format("(%g, %g", f.x, f.y) + format(", %g×%g)", f.width, f.height); }

}  // namespace

std::string AuditFinding::line() const {
    nlohmann::json check_ = check;
    return surface + "  " + check_.get<std::string>() + "  \"" + element + "\" " + frameText(frame) + ": " + problem + "; measured " + measured +
           ", needs " + threshold;
}

void to_json(nlohmann::json& j, const AuditFinding& f) {
    j = {{"surface", f.surface}, {"check", f.check}, {"element", {{"label", f.element}, {"frame", CoreGraphics::frameJSON(f.frame)}}},
         {"problem", f.problem}, {"measured", f.measured}, {"threshold", f.threshold}};
}

double relativeLuminance(const Color& color) {
    const auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(color.red) + 0.7152 * linear(color.green) + 0.0722 * linear(color.blue);
}

double contrastRatio(const Color& a, const Color& b) {
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

bool isLargeText(const CoreGraphics::Font& font) {
    const bool bold = font.weight >= CoreGraphics::Font::Weight::bold;
    return font.size >= kLargeTextSize || (bold && font.size >= kLargeBoldTextSize);
}

namespace {

AuditFinding finding(const AuditSurface& s, AuditCheck check, const std::string& element, const CGRect& frame, std::string problem,
                     std::string measured, std::string threshold) {
    return {s.name, check, element, frame, std::move(problem), std::move(measured), std::move(threshold)};
}

// Names that only a file or a picture in a bundle has: "bg_image1", "icon.png".
bool looksLikeFileName(const std::string& label) {
    static const std::regex file(R"(^[^\s]+\.(png|jpe?g|heic|gif|pdf|svg|webp)$)", std::regex::icase);
    static const std::regex identifier(R"(^[A-Za-z0-9]+([_-][A-Za-z0-9]+)+$)");
    return std::regex_match(label, file) || (std::regex_match(label, identifier) && label.find_first_of("_") != std::string::npos);
}

// A system symbol's name: lower-case words joined by dots, "camera.aperture".
bool looksLikeSymbolName(const std::string& label) {
    static const std::regex symbol(R"(^[a-z0-9]+(\.[a-z0-9]+)+$)");
    // A number ("2.5") is what it says; every symbol's name has a word in it.
    return std::regex_match(label, symbol) && label.find_first_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos;
}

bool holdsCentre(const CGRect& outer, const CGRect& inner) { return outer.contains({inner.midX(), inner.midY()}); }

// The pictures and symbols drawn where the element is.
bool isNameOfNodeIn(const AuditSurface& s, const AccessibilityElement& e, RenderNode::Type type) {
    for (const auto& node : s.nodes)
        if (node.type == type && node.name == e.label && holdsCentre(e.frame, node.frame)) return true;
    return false;
}

void checkDescription(const AuditSurface& s, const AccessibilityElement& e, std::vector<AuditFinding>& out) {
    const bool blank = e.label.find_first_not_of(" \t\n") == std::string::npos;
    if (blank) {
        out.push_back(finding(s, AuditCheck::description, e.label, e.frame, "the element has no label", "no label", "a label that says what it is"));
    } else if (isNameOfNodeIn(s, e, RenderNode::Type::image) || looksLikeFileName(e.label)) {
        out.push_back(finding(s, AuditCheck::description, e.label, e.frame, "labelled with an asset or file name", "\"" + e.label + "\"",
                              "a label in words, not a picture's name"));
    } else if (isNameOfNodeIn(s, e, RenderNode::Type::symbol) || looksLikeSymbolName(e.label)) {
        out.push_back(finding(s, AuditCheck::description, e.label, e.frame, "labelled with a symbol's name alone", "\"" + e.label + "\"",
                              "a label in words, not a symbol's name"));
    }
}

void checkHitRegion(const AuditSurface& s, const AccessibilityElement& e, std::vector<AuditFinding>& out) {
    if (!e.activationFrame) return;
    const CGRect& area = *e.activationFrame;
    if (area.width + 1e-9 >= kMinimumHitSide && area.height + 1e-9 >= kMinimumHitSide) return;
    out.push_back(finding(s, AuditCheck::hitRegion, e.label, e.frame, "the area that takes a tap is too small", format("%g×%g pt", area.width, area.height),
                          format("at least %g×%g pt", kMinimumHitSide, kMinimumHitSide)));
}

void checkTraits(const AuditSurface& s, const AccessibilityElement& e, std::vector<AuditFinding>& out) {
    if (!e.activationFrame || e.has(AccessibilityTrait::button) || e.has(AccessibilityTrait::link)) return;
    out.push_back(finding(s, AuditCheck::traits, e.label, e.frame, "takes a tap but does not say it is a button", "no button trait", "the button trait"));
}

// The element that speaks for a text: the smallest one over its middle.
const AccessibilityElement* elementOf(const AuditSurface& s, const RenderNode& text) {
    const AccessibilityElement* best = nullptr;
    for (const auto& e : s.elements)
        if (holdsCentre(e.frame, text.frame) && (!best || e.frame.width * e.frame.height < best->frame.width * best->frame.height)) best = &e;
    return best;
}

// A point inside a rounded rectangle (corners taken as circular arcs).
bool insideShape(const CoreGraphics::ClipShape& shape, double x, double y, double slack) {
    const CGRect& r = shape.frame;
    if (x < r.x - slack || y < r.y - slack || x > r.x + r.width + slack || y > r.y + r.height + slack) return false;
    const double radius = std::min({shape.cornerRadius, r.width / 2, r.height / 2});
    if (radius <= 0) return true;
    const double cx = std::clamp(x, r.x + radius, r.x + r.width - radius), cy = std::clamp(y, r.y + radius, r.y + r.height - radius);
    return std::hypot(x - cx, y - cy) <= radius + slack;
}

bool insideClips(const RenderNode& node, double x, double y, double slack) {
    if (node.clip && !insideShape(*node.clip, x, y, slack)) return false;
    for (const auto& shape : node.enclosingClips)
        if (!insideShape(shape, x, y, slack)) return false;
    return true;
}

// Whether a text's clips cut its ink. (A text's frame holds its whole line height; only what is
// drawn counts.)
Foundation::Result<bool> isCutByClips(const RenderNode& text, const PixelSource& draw) {
    if (!text.clip && text.enclosingClips.empty()) return false;
    // The text alone, with its clips and without: where the second has ink the first lacks, it is cut.
    const std::vector<RenderNode> clipped{text};
    std::vector<RenderNode> whole{text};
    whole[0].clip.reset();
    whole[0].enclosingClips.clear();
    const auto shown = TRY(draw(clipped, text.frame, Drawing::inkOnly));
    const auto all = TRY(draw(whole, text.frame, Drawing::inkOnly));
    // A few pixels of anti-aliasing where ink only touches the edge are not a cut.
    constexpr int kAlphaDifference = 64, kPixels = 3;
    int differing = 0;
    for (size_t i = 3; i < shown.rgba.size() && i < all.rgba.size(); i += 4)
        if (int(all.rgba[i]) - int(shown.rgba[i]) > kAlphaDifference) ++differing;
    return differing >= kPixels;
}

// Why a text is not shown whole in its frame and clips; empty when it is.
Foundation::Result<std::string> howTextIsCut(const std::vector<RenderNode>& nodes, size_t index, const PixelSource& draw) {
    const RenderNode& text = nodes[index];
    CoreText::TextStyle style;
    style.font = text.font;
    // As the renderer lays it out: the frame's size, with room for rounding.
    style.width = text.frame.width + 0.01;
    style.height = text.frame.height + 0.01;
    style.numberOfLines = text.numberOfLines;
    if (CoreText::shownText(text.text, style).truncated) return std::string("cut with \"…\"");
    if (TRY(isCutByClips(text, draw))) return std::string("cut by a clip");
    return std::string();
}

Foundation::Result<void> checkClipped(const AuditSurface& s, size_t index, const std::string& element, const PixelSource& draw,
                                      std::vector<AuditFinding>& out) {
    const RenderNode& text = s.nodes[index];
    const std::string cut = TRY(howTextIsCut(s.nodes, index, draw));
    if (cut.empty()) return {};
    out.push_back(finding(s, AuditCheck::clippedText, element, text.frame, "text " + cut + " at the default text size", "\"" + text.text + "\" " + cut,
                          "the whole text shown"));
    return {};
}

void checkDynamicType(const AuditSurface& s, const RenderNode& text, const std::string& element, std::vector<AuditFinding>& out) {
    if (!text.font.textStyle) {
        out.push_back(finding(s, AuditCheck::dynamicType, element, text.frame, "text of a fixed size does not follow the user's text size",
                              format("%g pt, fixed", text.font.size), "a text style's font"));
    }
}

// Texts that follow the user's text size, drawn at the largest accessibility size.
Foundation::Result<void> checkLargestText(const AuditSurface& s, const std::set<std::string>& cutAlready, const PixelSource& draw,
                                          std::vector<AuditFinding>& out) {
    if (!s.largestTextNodes) return {};
    const auto& nodes = *s.largestTextNodes;
    for (size_t i = 0; i < nodes.size(); ++i) {
        const RenderNode& text = nodes[i];
        if (text.type != RenderNode::Type::text || !text.font.textStyle || cutAlready.count(text.text)) continue;
        const std::string cut = TRY(howTextIsCut(nodes, i, draw));
        if (cut.empty()) continue;
        out.push_back(finding(s, AuditCheck::dynamicType, text.text, text.frame, "text " + cut + " at the largest accessibility text size",
                              format("%g pt ", text.font.size) + cut, "the whole text shown at " +
                                  CoreGraphics::dynamicTypeSizeName(CoreGraphics::kLargestDynamicTypeSize)));
    }
    return {};
}

Color pixelColor(const PixelArea& p, int x, int y) {
    const unsigned char* c = p.at(x, y);
    // What nothing covers counts as white, as a light screen behind the surface would be.
    const double a = c[3] / 255.0;
    const auto over = [a](unsigned char v) { return v / 255.0 * a + (1 - a); };
    return {over(c[0]), over(c[1]), over(c[2]), 1};
}

// A ratio to two decimals, or to as many more as it takes not to read as meeting `needed`.
std::string ratioText(double ratio, double needed) {
    std::string shown = format("%.2f:1", ratio);
    for (int digits = 3; digits <= 6 && std::stod(shown) >= needed; ++digits) shown = format(("%." + std::to_string(digits) + "f:1").c_str(), ratio);
    return shown;
}

// The text's colour as drawn against what is drawn behind it: the surface drawn once without the
// text and once with its frame filled in its colour (as the rendering mode turns it), compared
// pixel by pixel inside the frame and its clips; the lowest ratio counts.
Foundation::Result<void> checkContrast(const AuditSurface& s, size_t index, const std::string& element, const PixelSource& draw,
                                       std::vector<AuditFinding>& out) {
    const RenderNode& text = s.nodes[index];
    CGRect area = text.frame;
    const double x0 = std::max(0.0, area.x), y0 = std::max(0.0, area.y);
    const double x1 = std::min(s.size.width, area.x + area.width), y1 = std::min(s.size.height, area.y + area.height);
    if (x1 <= x0 || y1 <= y0) return {};
    area = {x0, y0, x1 - x0, y1 - y0};
    std::vector<RenderNode> without = s.nodes, filled = s.nodes;
    without.erase(without.begin() + long(index));
    RenderNode& fill = filled[index];
    fill.type = RenderNode::Type::color;
    fill.text.clear();
    fill.cornerRadius.reset();
    auto behind = TRY(draw(without, area, Drawing::asShown));
    auto front = TRY(draw(filled, area, Drawing::asShown));
    std::optional<double> lowest;
    Color worstFront, worstBehind;
    for (int y = 0; y < behind.height && y < front.height; ++y) {
        for (int x = 0; x < behind.width && x < front.width; ++x) {
            // Only pixels wholly inside the frame and its clips: edges are blends of both.
            const double px = area.x + x / behind.scale, py = area.y + y / behind.scale, side = 1 / behind.scale;
            if (px + side > text.frame.x + text.frame.width || py + side > text.frame.y + text.frame.height) continue;
            if (!insideClips(text, px, py, -side) || !insideClips(text, px + side, py + side, -side) || !insideClips(text, px + side, py, -side) ||
                !insideClips(text, px, py + side, -side))
                continue;
            const Color f = pixelColor(front, x, y), b = pixelColor(behind, x, y);
            const double ratio = contrastRatio(f, b);
            if (!lowest || ratio < *lowest) {
                lowest = ratio;
                worstFront = f;
                worstBehind = b;
            }
        }
    }
    if (!lowest) return {};
    const bool large = isLargeText(text.font);
    const double needed = large ? kLargeTextContrast : kOrdinaryTextContrast;
    // WCAG's limits are thresholds, never rounded: 4.499:1 does not meet 4.5:1.
    if (*lowest >= needed) return {};
    const auto opaqueHex = [](const Color& c) { return c.hex().substr(0, 7); };
    out.push_back(finding(s, AuditCheck::contrast, element, text.frame,
                          std::string(large ? "large" : "ordinary") + " text does not stand out from what is behind it",
                          ratioText(*lowest, needed) + " (" + opaqueHex(worstFront) + " on " + opaqueHex(worstBehind) + ")",
                          format("at least %g:1", needed)));
    return {};
}

}  // namespace

Foundation::Result<std::vector<AuditFinding>> auditSurface(const AuditSurface& surface, const PixelSource& draw) {
    std::vector<AuditFinding> findings;
    for (const auto& element : surface.elements) {
        checkDescription(surface, element, findings);
        checkHitRegion(surface, element, findings);
        checkTraits(surface, element, findings);
    }
    // A text cut already at the default size is the clipped-text check's finding, not counted
    // again at the largest text size.
    std::set<std::string> cut;
    for (size_t i = 0; i < surface.nodes.size(); ++i) {
        const RenderNode& node = surface.nodes[i];
        if (node.type != RenderNode::Type::text || node.text.empty()) continue;
        const auto* element = elementOf(surface, node);
        const std::string name = element ? element->label : node.text;
        TRY(checkContrast(surface, i, name, draw, findings));
        checkDynamicType(surface, node, name, findings);
        const size_t before = findings.size();
        TRY(checkClipped(surface, i, name, draw, findings));
        if (findings.size() > before) cut.insert(node.text);
    }
    TRY(checkLargestText(surface, cut, draw, findings));
    return findings;
}

}  // namespace device
