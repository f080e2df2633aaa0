// The audit's checks. Each looks at the elements or the texts of one surface and holds them to a
// limit from the platform's guidelines or WCAG 2 (see the README's audit section).
#include "audit/AuditChecks.h"

#include <algorithm>
#include <cmath>
#include <cctype>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "CoreText/TextLayout.h"
#include "audit/UnicodeScripts.h"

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

bool isAsciiLetterOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool isLowerOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Whether `text` is two or more runs of `inRun` characters, each run non-empty, joined by single
// characters that `joins` accepts. One pass: a label of any length costs its length.
template <typename InRun, typename Joins>
bool isJoinedRuns(std::string_view text, InRun inRun, Joins joins) {
    bool joined = false;
    size_t run = 0;
    for (const char c : text) {
        if (inRun(c)) {
            ++run;
        } else if (joins(c) && run > 0) {
            joined = true;
            run = 0;
        } else {
            return false;
        }
    }
    return joined && run > 0;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Names that only a file or a picture in a bundle has: "bg_image1", "icon.png".
bool looksLikeFileName(std::string_view label) {
    static constexpr std::string_view kExtensions[] = {"png", "jpg", "jpeg", "heic", "gif", "pdf", "svg", "webp"};
    const size_t dot = label.rfind('.');
    if (dot != std::string_view::npos && dot > 0 && std::none_of(label.begin(), label.end(), isSpace)) {
        std::string extension(label.substr(dot + 1));
        for (auto& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (std::find(std::begin(kExtensions), std::end(kExtensions), extension) != std::end(kExtensions)) return true;
    }
    return label.find('_') != std::string_view::npos && isJoinedRuns(label, isAsciiLetterOrDigit, [](char c) { return c == '_' || c == '-'; });
}

// A system symbol's name: lower-case words joined by dots, "camera.aperture".
bool looksLikeSymbolName(std::string_view label) {
    // A number ("2.5") is what it says; every symbol's name has a word in it.
    return isJoinedRuns(label, isLowerOrDigit, [](char c) { return c == '.'; }) &&
           std::any_of(label.begin(), label.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

bool holdsCentre(const CGRect& outer, const CGRect& inner) { return outer.contains({inner.midX(), inner.midY()}); }

// The pictures and symbols drawn where the element is.
bool isNameOfNodeIn(const AuditSurface& s, const AccessibilityElement& e, RenderNode::Type type) {
    for (const auto& node : s.nodes)
        if (node.type == type && node.name == e.label && holdsCentre(e.frame, node.frame)) return true;
    return false;
}

double areaOf(const CGRect& r) { return std::max(0.0, r.width) * std::max(0.0, r.height); }

CGRect intersection(const CGRect& a, const CGRect& b) {
    const double x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const double x1 = std::min(a.x + a.width, b.x + b.width), y1 = std::min(a.y + a.height, b.y + b.height);
    return {x0, y0, std::max(0.0, x1 - x0), std::max(0.0, y1 - y0)};
}

bool isSameShape(const CoreGraphics::ClipShape& a, const CoreGraphics::ClipShape& b) {
    return a.frame == b.frame && a.cornerRadius == b.cornerRadius && a.continuous == b.continuous;
}

// The shapes every node is drawn in: the surface's own (a widget's rounded rectangle, a clip
// around all the content). Whatever lies outside them is never seen.
std::vector<CoreGraphics::ClipShape> surfaceShapes(const std::vector<RenderNode>& nodes) {
    std::vector<CoreGraphics::ClipShape> shapes;
    if (nodes.empty()) return shapes;
    const auto clipsOf = [](const RenderNode& node) {
        std::vector<CoreGraphics::ClipShape> clips = node.enclosingClips;
        if (node.clip) clips.push_back(*node.clip);
        return clips;
    };
    for (const auto& shape : clipsOf(nodes.front())) {
        const bool everywhere = std::all_of(nodes.begin(), nodes.end(), [&](const RenderNode& node) {
            if (node.type == RenderNode::Type::link) return true;  // a link draws nothing
            const auto clips = clipsOf(node);
            return std::any_of(clips.begin(), clips.end(), [&](const CoreGraphics::ClipShape& c) { return isSameShape(c, shape); });
        });
        if (everywhere) shapes.push_back(shape);
    }
    return shapes;
}

// Whether a picture covers all of the surface that can be seen: the surface's rectangle in its own
// shape (surfaceShapes), drawn as one opaque fill, against the picture's frame in its clips drawn
// the same way. Every pixel of the visible surface must be at least half covered, but for the
// pixels on its edge (those with a neighbour not wholly inside it): the renderer blends the pixel
// an edge crosses, a straight one or a rounded corner's, and a frame laid out in fractions of a
// point ends inside such a pixel. So a picture falls short of filling when a whole pixel of the
// visible surface (half a point at the audit's 2 pixels a point) lies uncovered inside its edge.
Foundation::Result<bool> fillsTheSurface(const AuditSurface& s, const RenderNode& picture, const PixelSource& draw) {
    const CGRect whole{0, 0, s.size.width, s.size.height};
    RenderNode visible;
    visible.type = RenderNode::Type::color;
    visible.frame = whole;
    visible.color = Color::black();
    visible.enclosingClips = surfaceShapes(s.nodes);
    // The picture's frame as an opaque fill: a picture stretched or filling covers its frame, and
    // one scaled to fit is laid out in a frame of its own proportions.
    RenderNode covered = picture;
    covered.type = RenderNode::Type::color;
    covered.name.clear();
    covered.cornerRadius.reset();
    covered.color = Color::black();
    const auto surfaceInk = TRY(draw({visible}, whole, Drawing::inkOnly));
    const auto pictureInk = TRY(draw({covered}, whole, Drawing::inkOnly));
    const int w = std::min(surfaceInk.width, pictureInk.width), h = std::min(surfaceInk.height, pictureInk.height);
    const auto isInsideSurface = [&](int x, int y) { return x >= 0 && y >= 0 && x < w && y < h && surfaceInk.at(x, y)[3] == 255; };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            bool inner = true;
            for (int dy = -1; dy <= 1 && inner; ++dy)
                for (int dx = -1; dx <= 1 && inner; ++dx) inner = isInsideSurface(x + dx, y + dy);
            if (inner && pictureInk.at(x, y)[3] < 128) return false;
        }
    return true;
}

// A picture that fills the visible surface with other elements drawn over it: a background, which
// a person who cannot see it needs no word of. Drawn over them, it hides them.
Foundation::Result<bool> isBackgroundPicture(const AuditSurface& s, const AccessibilityElement& e, const PixelSource& draw) {
    if (!e.has(AccessibilityTrait::image)) return false;
    const auto picture = std::find_if(s.nodes.begin(), s.nodes.end(), [&](const RenderNode& node) {
        return node.type == RenderNode::Type::image && node.name == e.label && holdsCentre(e.frame, node.frame);
    });
    if (picture == s.nodes.end()) return false;
    const bool beneathOthers = std::any_of(s.elements.begin(), s.elements.end(), [&](const AccessibilityElement& other) {
        if (&other == &e || !holdsCentre(e.frame, other.frame)) return false;
        return std::any_of(picture + 1, s.nodes.end(), [&](const RenderNode& node) { return holdsCentre(other.frame, node.frame); });
    });
    if (!beneathOthers) return false;
    return fillsTheSurface(s, *picture, draw);
}

Foundation::Result<void> checkDescription(const AuditSurface& s, const AccessibilityElement& e, const PixelSource& draw, std::vector<AuditFinding>& out) {
    const bool blank = e.label.find_first_not_of(" \t\n") == std::string::npos;
    if (blank) {
        out.push_back(finding(s, AuditCheck::description, e.label, e.frame, "the element has no label", "no label", "a label that says what it is"));
    } else if (isNameOfNodeIn(s, e, RenderNode::Type::image) || looksLikeFileName(e.label)) {
        if (TRY(isBackgroundPicture(s, e, draw)))
            out.push_back(finding(s, AuditCheck::description, e.label, e.frame, "a background picture labelled with an asset or file name",
                                  "\"" + e.label + "\"", "decoration: hide it from VoiceOver, or label it"));
        else
            out.push_back(finding(s, AuditCheck::description, e.label, e.frame, "labelled with an asset or file name", "\"" + e.label + "\"",
                                  "a label in words, not a picture's name"));
    } else if (isNameOfNodeIn(s, e, RenderNode::Type::symbol) || looksLikeSymbolName(e.label)) {
        out.push_back(finding(s, AuditCheck::description, e.label, e.frame, "labelled with a symbol's name alone", "\"" + e.label + "\"",
                              "a label in words, not a symbol's name"));
    }
    return {};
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

// An element that offers a tap the system does not honour: VoiceOver reads it as a link, but
// the tap opens what the whole widget opens.
void checkIgnoredLink(const AuditSurface& s, const AccessibilityElement& e, std::vector<AuditFinding>& out) {
    if (!e.activationFrame) return;
    for (const auto& link : s.ignoredLinks) {
        if (!(link.frame == *e.activationFrame)) continue;
        out.push_back(finding(s, AuditCheck::ignoredLink, e.label, e.frame, "a link the system does not honour in this family: a tap opens what the whole widget opens",
                              "\"" + link.url + "\"", link.rule));
        return;
    }
}

// An interactive element that another, drawn after it, covers.
struct CoveredElement {
    const AccessibilityElement* hidden = nullptr;
    const AccessibilityElement* top = nullptr;
};

constexpr double kInsideSlack = 0.5;
bool isInside(const CGRect& outer, const CGRect& inner) {
    return inner.x >= outer.x - kInsideSlack && inner.y >= outer.y - kInsideSlack && inner.x + inner.width <= outer.x + outer.width + kInsideSlack &&
           inner.y + inner.height <= outer.y + outer.height + kInsideSlack;
}

// An element whose tap area's middle another interactive element drawn later covers: VoiceOver
// reaches it, a finger (and VoiceOver's double tap, which taps the middle) gets the one on top.
std::vector<CoveredElement> checkCovered(const AuditSurface& s, std::vector<AuditFinding>& out) {
    // Each interactive element (a button or a link) in drawing order: an element is placed where
    // the first node drawn inside its tap area is, a node going to the smallest such area not yet
    // placed (elements with the same area keep the drawing's order, which is also their reading
    // order's for equal frames). A link node is its link's; a button has none, only its content.
    std::vector<const AccessibilityElement*> drawn;
    std::set<const AccessibilityElement*> placed;
    for (const auto& node : s.nodes) {
        const AccessibilityElement* best = nullptr;
        for (const auto& e : s.elements) {
            if (!e.activationFrame || placed.count(&e) || !(e.has(AccessibilityTrait::button) || e.has(AccessibilityTrait::link))) continue;
            if (!isInside(*e.activationFrame, node.frame)) continue;
            if (!best || areaOf(*e.activationFrame) < areaOf(*best->activationFrame) - 0.01) best = &e;
        }
        if (!best) continue;
        placed.insert(best);
        drawn.push_back(best);
    }
    std::vector<CoveredElement> covered;
    for (size_t a = 0; a < drawn.size(); ++a) {
        const AccessibilityElement* hidden = drawn[a];
        // The last drawn over its middle is the one a finger gets.
        for (size_t b = drawn.size() - 1; b > a; --b) {
            const AccessibilityElement* top = drawn[b];
            if (!holdsCentre(*top->activationFrame, *hidden->activationFrame)) continue;
            out.push_back(finding(s, AuditCheck::covered, hidden->label, hidden->frame, "covered by another element that takes the tap",
                                  "under \"" + top->label + "\" " + frameText(top->frame), "an element a finger can reach"));
            covered.push_back({hidden, top});
            break;
        }
    }
    return covered;
}

// The element that speaks for a text: the smallest one over its middle.
// Of two with the same frame (one drawn over the other), the one whose label says the text.
const AccessibilityElement* elementOf(const AuditSurface& s, const RenderNode& text) {
    const AccessibilityElement* best = nullptr;
    const auto says = [&](const AccessibilityElement& e) { return e.label.find(text.text) != std::string::npos; };
    for (const auto& e : s.elements) {
        if (!holdsCentre(e.frame, text.frame)) continue;
        const double area = areaOf(e.frame), bestArea = best ? areaOf(best->frame) : 0;
        if (!best || area < bestArea - 0.01 || (area <= bestArea + 0.01 && says(e) && !says(*best))) best = &e;
    }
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

// Where a text's glyphs are: their ink alone, without its clips, in full colour and opaque.
Foundation::Result<PixelArea> glyphInk(const RenderNode& text, const CGRect& area, const PixelSource& draw) {
    std::vector<RenderNode> alone{text};
    alone[0].clip.reset();
    alone[0].enclosingClips.clear();
    alone[0].color.opacity = 1;
    return draw(alone, area, Drawing::inkOnly);
}

// Whether some of a text's ink falls outside the surface, where no one sees it.
Foundation::Result<bool> isCutByEdge(const RenderNode& text, CoreGraphics::CGSize size, const PixelSource& draw) {
    const CGRect& f = text.frame;
    if (f.x >= 0 && f.y >= 0 && f.x + f.width <= size.width && f.y + f.height <= size.height) return false;
    std::vector<RenderNode> alone{text};
    alone[0].clip.reset();
    alone[0].enclosingClips.clear();
    const auto ink = TRY(draw(alone, f, Drawing::inkOnly));
    constexpr int kAlpha = 64, kPixels = 3;
    int outside = 0;
    for (int y = 0; y < ink.height; ++y)
        for (int x = 0; x < ink.width; ++x) {
            const double px = ink.area.x + (x + 0.5) / ink.scale, py = ink.area.y + (y + 0.5) / ink.scale;
            if (px >= 0 && py >= 0 && px <= size.width && py <= size.height) continue;
            if (ink.at(x, y)[3] > kAlpha) ++outside;
        }
    return outside >= kPixels;
}

bool samePixel(const unsigned char* a, const unsigned char* b) {
    constexpr int kSlack = 2;  // rounding in the drawing, not a colour
    for (int i = 0; i < 4; ++i)
        if (std::abs(int(a[i]) - int(b[i])) > kSlack) return false;
    return true;
}

bool isDrawn(const RenderNode& node) { return node.type != RenderNode::Type::link; }

// The pixel at (x, y) of `p`, in points, wholly inside `area`.
bool isWhollyInside(const PixelArea& p, int x, int y, const CGRect& area) {
    const double side = 1 / p.scale, px = p.area.x + x * side, py = p.area.y + y * side;
    return px >= area.x - 1e-9 && py >= area.y - 1e-9 && px + side <= area.x + area.width + 1e-9 && py + side <= area.y + area.height + 1e-9;
}

// The pixel wholly inside the node's clips.
bool isWhollyInsideClips(const PixelArea& p, int x, int y, const RenderNode& node) {
    const double side = 1 / p.scale, px = p.area.x + x * side, py = p.area.y + y * side;
    return insideClips(node, px, py, -side) && insideClips(node, px + side, py + side, -side) && insideClips(node, px + side, py, -side) &&
           insideClips(node, px, py + side, -side);
}

// The node drawn after a text that hides some of its ink, if one does: the topmost at the first
// stroke hidden. The text's frame is filled in black and again in white and drawn with everything
// drawn after it, in full colour (no rendering mode to turn the two fills alike): where the two
// pictures agree on a stroke inside the screen and the text's clips, something opaque lies over it.
// A view drawn translucent over a text leaves it seen (its contrast is measured), and an edge that
// only touches a stroke blends the fills, so a few pixels of anti-aliasing are no cover either.
Foundation::Result<std::optional<size_t>> nodeOverText(const std::vector<RenderNode>& nodes, size_t index, CoreGraphics::CGSize size,
                                                       const PixelSource& draw) {
    const RenderNode& text = nodes[index];
    const CGRect area = intersection(text.frame, CGRect{0, 0, size.width, size.height});
    const auto overlaps = [&](const RenderNode& node) { return isDrawn(node) && areaOf(intersection(node.frame, area)) > 0; };
    if (area.width <= 0 || area.height <= 0 || std::none_of(nodes.begin() + long(index) + 1, nodes.end(), overlaps)) return std::optional<size_t>();
    std::vector<RenderNode> overBlack(nodes.begin() + long(index), nodes.end());
    RenderNode& fill = overBlack[0];
    fill.type = RenderNode::Type::color;
    fill.text.clear();
    fill.cornerRadius.reset();
    fill.color = Color::black();
    std::vector<RenderNode> overWhite = overBlack;
    overWhite[0].color = Color::white();
    const auto ink = TRY(glyphInk(text, area, draw));
    const auto black = TRY(draw(overBlack, area, Drawing::inkOnly));
    const auto white = TRY(draw(overWhite, area, Drawing::inkOnly));
    const int w = std::min({ink.width, black.width, white.width}), h = std::min({ink.height, black.height, white.height});
    constexpr int kAlpha = 64, kPixels = 3;  // as a cut by a clip: a few pixels are anti-aliasing
    int hidden = 0;
    std::optional<CoreGraphics::CGPoint> first;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (ink.at(x, y)[3] <= kAlpha || !isWhollyInside(ink, x, y, area) || !isWhollyInsideClips(ink, x, y, text)) continue;
            if (!samePixel(black.at(x, y), white.at(x, y))) continue;
            ++hidden;
            if (!first) first = CoreGraphics::CGPoint{ink.area.x + (x + 0.5) / ink.scale, ink.area.y + (y + 0.5) / ink.scale};
        }
    if (hidden < kPixels) return std::optional<size_t>();
    for (size_t j = nodes.size(); j-- > index + 1;)
        if (isDrawn(nodes[j]) && nodes[j].frame.contains(*first) && insideClips(nodes[j], first->x, first->y, 0)) return std::optional(j);
    for (size_t j = nodes.size(); j-- > index + 1;)
        if (overlaps(nodes[j])) return std::optional(j);
    return std::optional<size_t>();
}

// A node in words, for a finding: what it is and where.
std::string nodeInWords(const RenderNode& node) {
    switch (node.type) {
    case RenderNode::Type::image: return "the picture \"" + node.name + "\" " + frameText(node.frame);
    case RenderNode::Type::symbol: return "the symbol \"" + node.name + "\" " + frameText(node.frame);
    case RenderNode::Type::text: return "the text \"" + node.text + "\" " + frameText(node.frame);
    case RenderNode::Type::color:
    case RenderNode::Type::link: break;
    }
    return "a " + node.color.hex().substr(0, 7) + " view " + frameText(node.frame);
}

// How a text is not shown whole, in words; `how` empty when it is.
struct TextCut {
    std::string how;    // "cut by a clip"
    std::string where;  // for a text covered: what covers it
    std::string measured(const RenderNode& text) const { return "\"" + text.text + "\" " + how + (where.empty() ? "" : ": " + where); }
};

// Why a text is not shown whole in its frame and clips, on the screen and above what is drawn
// after it; `over` is that last (nodeOverText).
Foundation::Result<TextCut> howTextIsCut(const std::vector<RenderNode>& nodes, size_t index, CoreGraphics::CGSize size, std::optional<size_t> over,
                                         const PixelSource& draw) {
    const RenderNode& text = nodes[index];
    CoreText::TextStyle style;
    style.font = text.font;
    // As the renderer lays it out: the frame's size, with room for rounding.
    style.width = text.frame.width + 0.01;
    style.height = text.frame.height + 0.01;
    style.numberOfLines = text.numberOfLines;
    if (CoreText::shownText(text.text, style).truncated) return TextCut{"cut with \"…\"", {}};
    if (TRY(isCutByClips(text, draw))) return TextCut{"cut by a clip", {}};
    if (TRY(isCutByEdge(text, size, draw))) return TextCut{"cut by the screen's edge", {}};
    if (over) return TextCut{"covered by a view drawn over it", nodeInWords(nodes[*over])};
    return TextCut{};
}

Foundation::Result<void> checkClipped(const AuditSurface& s, size_t index, const std::string& element, std::optional<size_t> over,
                                      const PixelSource& draw, std::vector<AuditFinding>& out) {
    const RenderNode& text = s.nodes[index];
    const TextCut cut = TRY(howTextIsCut(s.nodes, index, s.size, over, draw));
    if (cut.how.empty()) return {};
    out.push_back(finding(s, AuditCheck::clippedText, element, text.frame, "text " + cut.how + " at the default text size", cut.measured(text),
                          "the whole text shown"));
    return {};
}

void checkDynamicType(const AuditSurface& s, const RenderNode& text, const std::string& element, std::vector<AuditFinding>& out) {
    if (!text.font.textStyle) {
        out.push_back(finding(s, AuditCheck::dynamicType, element, text.frame, "text of a fixed size does not follow the user's text size",
                              format("%g pt, fixed", text.font.size), "a text style's font"));
    }
}

// A text node as the same views draw it at another text size: its words, and how many texts with
// the same words are drawn before it (two buttons saying "Go" are two texts, not one).
using TextKey = std::pair<std::string, size_t>;

std::vector<TextKey> textKeys(const std::vector<RenderNode>& nodes) {
    std::vector<TextKey> keys(nodes.size());
    std::map<std::string, size_t> seen;
    for (size_t i = 0; i < nodes.size(); ++i)
        if (nodes[i].type == RenderNode::Type::text) keys[i] = {nodes[i].text, seen[nodes[i].text]++};
    return keys;
}

// Texts that follow the user's text size, drawn at the largest accessibility size.
Foundation::Result<void> checkLargestText(const AuditSurface& s, const std::set<TextKey>& cutAlready, const PixelSource& draw,
                                          std::vector<AuditFinding>& out) {
    if (!s.largestTextNodes) return {};
    const auto& nodes = *s.largestTextNodes;
    const auto keys = textKeys(nodes);
    for (size_t i = 0; i < nodes.size(); ++i) {
        const RenderNode& text = nodes[i];
        if (text.type != RenderNode::Type::text || !text.font.textStyle || cutAlready.count(keys[i])) continue;
        const auto over = TRY(nodeOverText(nodes, i, s.size, draw));
        const TextCut cut = TRY(howTextIsCut(nodes, i, s.size, over, draw));
        if (cut.how.empty()) continue;
        out.push_back(finding(s, AuditCheck::dynamicType, text.text, text.frame, "text " + cut.how + " at the largest accessibility text size",
                              format("%g pt ", text.font.size) + cut.how + (cut.where.empty() ? "" : ": " + cut.where), "the whole text shown at " +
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

// The text's colour against what a reader sees behind it. The surface is drawn without the text,
// and with the text's frame filled in its colour made opaque and again in a far other one (as the
// rendering mode turns them): where neither fill shows, something drawn later covers the text. The
// frame filled in the text's own colour gives the colour measured. The ratio is
// the lowest over the pixels behind the glyphs' solid strokes where the text shows, each wholly
// inside the surface, the frame and its clips, with every neighbour showing too: a blend at any
// edge (the surface's, a clip's, a covering element's) never decides it; and the colours compared
// are the fill's and the background's, so the glyphs' own anti-aliased edges never come into it.
Foundation::Result<void> checkContrast(const AuditSurface& s, size_t index, const std::string& element, const PixelSource& draw,
                                       std::vector<AuditFinding>& out) {
    const RenderNode& text = s.nodes[index];
    const CGRect area = intersection(text.frame, CGRect{0, 0, s.size.width, s.size.height});
    if (area.width <= 0 || area.height <= 0) return {};
    std::vector<RenderNode> without = s.nodes, filled = s.nodes;
    without.erase(without.begin() + long(index));
    RenderNode& fill = filled[index];
    fill.type = RenderNode::Type::color;
    fill.text.clear();
    fill.cornerRadius.reset();
    // Whether the text shows is told by opaque fills: a text nearly transparent itself (white at
    // 0.008 on black) is not covered, it is to be measured, near 1:1.
    std::vector<RenderNode> opaqueFill = filled, otherFill = filled;
    opaqueFill[index].color.opacity = 1;
    otherFill[index].color = relativeLuminance(text.color) > 0.18 ? Color::black() : Color::white();
    otherFill[index].color.opacity = 1;
    const auto ink = TRY(glyphInk(text, area, draw));
    const auto behind = TRY(draw(without, area, Drawing::asShown));
    const auto front = TRY(draw(filled, area, Drawing::asShown));
    const auto opaque = TRY(draw(opaqueFill, area, Drawing::asShown));
    const auto other = TRY(draw(otherFill, area, Drawing::asShown));
    const int w = std::min({behind.width, front.width, opaque.width, other.width, ink.width}),
              h = std::min({behind.height, front.height, opaque.height, other.height, ink.height});
    const double side = 1 / behind.scale;
    std::vector<char> shows(size_t(w) * size_t(h), 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double px = area.x + x * side, py = area.y + y * side;
            if (px + side > area.x + area.width + 1e-9 || py + side > area.y + area.height + 1e-9) continue;
            if (!insideClips(text, px, py, -side) || !insideClips(text, px + side, py + side, -side) || !insideClips(text, px + side, py, -side) ||
                !insideClips(text, px, py + side, -side))
                continue;
            const bool drawn = !samePixel(opaque.at(x, y), behind.at(x, y)) || !samePixel(other.at(x, y), behind.at(x, y));
            shows[size_t(y) * size_t(w) + size_t(x)] = drawn && behind.at(x, y)[3] == 255;
        }
    }
    const auto showsAt = [&](int x, int y) { return x >= 0 && y >= 0 && x < w && y < h && shows[size_t(y) * size_t(w) + size_t(x)]; };
    // Behind the glyphs' strokes, where they are solid (the line's empty room above and below them
    // is not behind the text); a text too thin for any solid pixel is measured where it is half drawn.
    int solid = 255;
    for (int pass = 0; pass < 2; ++pass, solid = 128) {
        bool any = false;
        for (int y = 0; y < h && !any; ++y)
            for (int x = 0; x < w && !any; ++x) any = showsAt(x, y) && ink.at(x, y)[3] >= solid;
        if (any) break;
    }
    std::optional<double> lowest;
    Color worstFront, worstBehind;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (ink.at(x, y)[3] < solid) continue;
            bool inner = true;
            for (int dy = -1; dy <= 1 && inner; ++dy)
                for (int dx = -1; dx <= 1 && inner; ++dx) inner = showsAt(x + dx, y + dy);
            if (!inner) continue;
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

// The scripts a language is written in; none for a language the check does not know.
std::vector<Script> scriptsOf(const std::string& language) {
    const std::string base = language.substr(0, language.find_first_of("-_"));
    struct Written {
        const char* language;
        std::vector<Script> scripts;
    };
    static const std::vector<Written> kWritten = {
        {"zh", {Script::han, Script::bopomofo}},
        {"ja", {Script::han, Script::hiragana, Script::katakana}},
        {"ko", {Script::hangul, Script::han}},
        {"ru", {Script::cyrillic}}, {"uk", {Script::cyrillic}}, {"bg", {Script::cyrillic}}, {"sr", {Script::cyrillic}},
        {"el", {Script::greek}}, {"he", {Script::hebrew}}, {"ar", {Script::arabic}}, {"fa", {Script::arabic}}, {"ur", {Script::arabic}},
        {"hi", {Script::devanagari}}, {"mr", {Script::devanagari}}, {"bn", {Script::bengali}}, {"th", {Script::thai}},
        {"ka", {Script::georgian}}, {"hy", {Script::armenian}},
    };
    for (const auto& written : kWritten)
        if (base == written.language) return written.scripts;
    static const std::set<std::string> latin = {"en", "de", "fr", "es", "it", "pt", "nl", "sv", "da", "nb", "fi", "pl", "cs", "tr", "id", "vi"};
    if (latin.count(base)) return {Script::latin};
    return {};
}

bool isWordSpace(char32_t c) { return c == ' ' || (c >= '\t' && c <= '\r') || c == 0xA0 || c == 0x3000; }

// Whether a text in Latin letters alone reads as words of a sentence: two or more of its
// space-separated parts hold letters. A name, a brand or a unit ("RAW", "iPhone", "1×") is one.
bool readsAsLatinWords(std::string_view text) {
    int words = 0;
    bool inWord = false, hasLetter = false;
    for (const char32_t c : codePointsOf(text)) {
        if (isWordSpace(c)) {
            words += inWord && hasLetter;
            inWord = hasLetter = false;
            continue;
        }
        inWord = true;
        hasLetter = hasLetter || scriptOf(c) == Script::latin;
    }
    words += inWord && hasLetter;
    return words >= 2;
}

// A shown text not written in the surface's language: a key shown untranslated. In a language
// written in Latin letters, a letter of any other script is foreign. In one written in another
// script, Latin letters among its own are usual ("正在导入 RAW 照片"), and so is a Latin name, brand
// or unit alone ("iPhone"); a letter of a script the language does not use (kana or Hangul on a
// Chinese surface) is foreign whatever else the text holds, and so are Latin words of a sentence.
void checkLanguage(const AuditSurface& s, const RenderNode& text, const std::string& element, std::vector<AuditFinding>& out) {
    const auto own = scriptsOf(s.language);
    const auto letters = scriptsOfText(text.text);
    if (own.empty() || letters.empty()) return;
    const bool latinLanguage = own == std::vector<Script>{Script::latin};
    const auto isForeign = [&](Script script) {
        if (std::find(own.begin(), own.end(), script) != own.end()) return false;
        return latinLanguage || script != Script::latin;
    };
    std::string foreign;
    if (const auto first = std::find_if(letters.begin(), letters.end(), isForeign); first != letters.end())
        foreign = scriptName(*first);
    else if (!latinLanguage && letters == std::vector<Script>{Script::latin} && readsAsLatinWords(text.text))
        foreign = "Latin words";
    if (foreign.empty()) return;
    out.push_back(finding(s, AuditCheck::language, element, text.frame, "text shown in another script than the surface's language",
                          "\"" + text.text + "\" in " + foreign + ", the surface in " + s.language, std::string("text in ") + s.language + "'s script"));
}

}  // namespace

Foundation::Result<std::vector<AuditFinding>> auditSurface(const AuditSurface& surface, const PixelSource& draw) {
    std::vector<AuditFinding> findings;
    for (const auto& element : surface.elements) {
        TRY(checkDescription(surface, element, draw, findings));
        // Where the system draws the surface, the tap area and the traits are its own too.
        if (surface.drawnBySystem) continue;
        checkHitRegion(surface, element, findings);
        checkTraits(surface, element, findings);
        checkIgnoredLink(surface, element, findings);
    }
    const auto covered = surface.drawnBySystem ? std::vector<CoveredElement>{} : checkCovered(surface, findings);
    // A text cut already at the default size is the clipped-text check's finding, not counted
    // again at the largest text size; nor is a text of a covered element.
    std::set<TextKey> cut;
    const auto keys = textKeys(surface.nodes);
    for (size_t i = 0; i < surface.nodes.size(); ++i) {
        const RenderNode& node = surface.nodes[i];
        if (node.type != RenderNode::Type::text || node.text.empty()) continue;
        const auto* element = elementOf(surface, node);
        const std::string name = element ? element->label : node.text;
        checkLanguage(surface, node, name, findings);
        // What the system draws from the extension's words is the system's: only the words are checked.
        if (surface.drawnBySystem) continue;
        // A text of a covered element, hidden by the element on top, is that element's `covered`
        // finding: how it would be drawn if it were seen is no finding of its own.
        const auto over = TRY(nodeOverText(surface.nodes, i, surface.size, draw));
        const auto hiddenByTop = [&](const CoveredElement& c) {
            return over && isInside(*c.hidden->activationFrame, node.frame) && isInside(*c.top->activationFrame, surface.nodes[*over].frame);
        };
        if (std::any_of(covered.begin(), covered.end(), hiddenByTop)) {
            cut.insert(keys[i]);
            continue;
        }
        TRY(checkContrast(surface, i, name, draw, findings));
        checkDynamicType(surface, node, name, findings);
        const size_t before = findings.size();
        TRY(checkClipped(surface, i, name, over, draw, findings));
        if (findings.size() > before) cut.insert(keys[i]);
    }
    if (!surface.drawnBySystem) TRY(checkLargestText(surface, cut, draw, findings));
    return findings;
}

}  // namespace device
