// Leaf views: colours, text, images, symbols, and the empty view.
#include <algorithm>
#include <cstdint>
#include <fstream>

#include "Foundation/Unicode.h"
#include "Foundation/Bundle.h"
#include "Foundation/ProcessInfo.h"
#include "CoreText/TextLayout.h"
#include "SwiftUI/View.h"

namespace SwiftUI {

namespace {

// A node emitted under a clip carries the clip; a colour that fills its clip exactly carries the
// corner radius as well, which is how a round button reads in the node list.
void applyClip(RenderNode& node, const EnvironmentValues& environment) {
    if (!environment.clip) return;
    node.clip = environment.clip;
    if (environment.enclosingClips) node.enclosingClips = *environment.enclosingClips;
    const auto& c = environment.clip->frame;
    auto close = [](double a, double b) { return std::abs(a - b) < 1e-6; };
    if (node.type == RenderNode::Type::color && close(c.x, node.frame.x) && close(c.y, node.frame.y) &&
        close(c.width, node.frame.width) && close(c.height, node.frame.height))
        node.cornerRadius = environment.clip->cornerRadius;
}

CoreGraphics::Color primaryColor(const EnvironmentValues& environment) {
    return environment.value<CoreGraphics::Color>(kPrimaryColorKey).value_or(CoreGraphics::Color::black());
}

bool drawnAsPlaceholder(const EnvironmentValues& environment) {
    return redactionReasons(environment).contains(RedactionReasons::placeholder());
}

// A placeholder's mask: a filled shape in the colour at the placeholder's opacity, cut by the clips
// around it as the content would have been.
RenderNode placeholderMask(const CGRect& frame, double cornerRadius, Color color, const EnvironmentValues& environment) {
    RenderNode node;
    node.type = RenderNode::Type::color;
    node.frame = frame;
    node.color = color.opacityScaled(kPlaceholderOpacity);
    applyClip(node, environment);
    node.cornerRadius = cornerRadius;
    return node;
}

// Each line of a text as a rounded bar as long as the line and as tall as its letters (the line
// less a sixth above and below, so that the bars of a paragraph stand apart).
void placeTextBars(const std::string& text, const Font& font, const CGRect& frame, const EnvironmentValues& environment, LayoutOutput& out) {
    CoreText::TextStyle style;
    style.font = font;
    style.width = frame.width + 0.01;
    style.height = frame.height + 0.01;
    const auto shown = CoreText::shownText(text, style);
    if (shown.lines.empty()) return;
    const double lineHeight = shown.size.height / double(shown.lines.size());
    const double inset = lineHeight / 6;
    CoreText::TextStyle oneLine;
    oneLine.font = font;
    for (size_t i = 0; i < shown.lines.size(); ++i) {
        const double width = std::min(frame.width, CoreText::measureText(shown.lines[i], oneLine).width);
        if (width <= 0) continue;
        const CGRect bar{frame.x, frame.y + double(i) * lineHeight + inset, width, lineHeight - 2 * inset};
        out.nodes.push_back(placeholderMask(bar, std::min(4.0, bar.height / 2), environment.foregroundColor, environment));
    }
}

class EmptyNode final : public ViewNode {
public:
    CGSize sizeThatFits(ProposedSize, const EnvironmentValues&) const override { return {}; }
    void place(const CGRect&, ProposedSize, const EnvironmentValues&, LayoutOutput&) const override {}
    bool isEmpty() const override { return true; }
    bool remembersSizes() const override { return false; }
};

class ColorNode final : public ViewNode {
public:
    explicit ColorNode(Color color) : m_color(color) {}
    // A colour takes whatever it is offered; its ideal size is 10 by 10.
    CGSize sizeThatFits(ProposedSize p, const EnvironmentValues&) const override {
        return {p.width.value_or(10), p.height.value_or(10)};
    }
    bool remembersSizes() const override { return false; }
    void place(const CGRect& frame, ProposedSize, const EnvironmentValues& environment, LayoutOutput& out) const override {
        if (outsideClips(frame, environment)) return;
        RenderNode node;
        node.type = RenderNode::Type::color;
        node.frame = frame;
        node.color = m_color;
        applyClip(node, environment);
        out.nodes.push_back(node);
    }

private:
    Color m_color;
};

class TextNode final : public ViewNode {
public:
    explicit TextNode(std::string text) : m_text(std::move(text)) {}
    // Wrapped at the offered width; taller than the offered height, only the lines that fit are shown.
    CGSize sizeThatFits(ProposedSize p, const EnvironmentValues& environment) const override {
        if (m_text.empty()) return {0, 0};
        CoreText::TextStyle style;
        style.font = fontOf(environment);
        if (p.width) {
            style.width = std::max(0.0, *p.width);
            if (p.height) style.height = std::max(0.0, *p.height);
        }
        return CoreText::measureText(m_text, style);
    }
    void place(const CGRect& frame, ProposedSize, const EnvironmentValues& environment, LayoutOutput& out) const override {
        if (m_text.empty() || outsideClips(frame, environment)) return;
        if (drawnAsPlaceholder(environment)) {
            placeTextBars(m_text, fontOf(environment), frame, environment, out);
        } else {
            RenderNode node;
            node.type = RenderNode::Type::text;
            node.frame = frame;
            node.text = m_text;
            node.font = fontOf(environment);
            node.color = environment.foregroundColor;
            applyClip(node, environment);
            out.nodes.push_back(node);
        }
        // A text is an element that says what it shows.
        AccessibilityElement element;
        element.label = m_text;
        element.traits = {AccessibilityTrait::staticText};
        element.frame = frame;
        out.accessibility.push_back(element);
    }

private:
    // The body style unless a font is set; a text style's size follows the user's text size.
    static Font fontOf(const EnvironmentValues& environment) {
        return environment.font.value_or(Font::body()).scaledTo(dynamicTypeSize(environment));
    }
    std::string m_text;
};

// Pixel size of a PNG from its header; pictures in bundles are drawn at 3 pixels per point.
std::optional<CGSize> pngPointSize(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char header[24] = {};
    if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return std::nullopt;
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (!std::equal(signature, signature + 8, header)) return std::nullopt;
    auto be32 = [&](int at) { return uint32_t(header[at]) << 24 | uint32_t(header[at + 1]) << 16 | uint32_t(header[at + 2]) << 8 | header[at + 3]; };
    return CGSize{be32(16) / 3.0, be32(20) / 3.0};
}

}  // namespace

class ImageNode final : public ViewNode {
public:
    enum class Described { byName, decorative };
    ImageNode(std::string name, bool resizable, std::string kind, Described described = Described::byName)
        : m_name(std::move(name)), m_resizable(resizable), m_kind(std::move(kind)), m_described(described) {
        if (m_kind == "image") {
            if (auto path = Foundation::Bundle::mainBundle().pathForResource(m_name, "png")) m_intrinsic = pngPointSize(*path);
        }
    }
    ImageNode(std::string name, CGSize intrinsic) : m_name(std::move(name)), m_kind("symbol"), m_intrinsic(intrinsic) {}

    std::shared_ptr<ImageNode> resized() const {
        auto copy = std::make_shared<ImageNode>(*this);
        copy->m_resizable = true;
        return copy;
    }
    CGSize intrinsicSize() const { return m_intrinsic.value_or(CGSize{0, 0}); }
    bool remembersSizes() const override { return false; }

    CGSize sizeThatFits(ProposedSize p, const EnvironmentValues&) const override {
        CGSize intrinsic = intrinsicSize();
        if (!m_resizable) return intrinsic;
        return {p.width.value_or(intrinsic.width), p.height.value_or(intrinsic.height)};
    }
    void place(const CGRect& frame, ProposedSize, const EnvironmentValues& environment, LayoutOutput& out) const override {
        if (outsideClips(frame, environment)) return;
        if (drawnAsPlaceholder(environment)) {
            // The picture's frame filled in the scheme's primary colour (a picture has none of its
            // own): a symbol keeps its round shape, a picture its rectangle.
            const double radius = m_kind == "symbol" ? std::min(frame.width, frame.height) / 2 : 0;
            out.nodes.push_back(placeholderMask(frame, radius, primaryColor(environment), environment));
        } else {
            RenderNode node;
            node.type = m_kind == "symbol" ? RenderNode::Type::symbol : RenderNode::Type::image;
            node.frame = frame;
            node.name = m_name;
            node.color = environment.foregroundColor;
            // Under an aspect ratio the picture keeps its shape in the mode; otherwise it is stretched to its frame.
            node.contentMode = environment.value<ContentMode>("imageContentMode");
            applyClip(node, environment);
            out.nodes.push_back(node);
        }
        if (m_described == Described::decorative) return;
        // A picture from the bundle says its name, looked up as a string key there (without a
        // translation, the name itself); a symbol says its name.
        AccessibilityElement element;
        element.label = m_kind == "symbol" ? m_name : Foundation::NSLocalizedString(m_name);
        element.traits = {AccessibilityTrait::image};
        element.frame = frame;
        out.accessibility.push_back(element);
    }

private:
    std::string m_name;
    bool m_resizable = false;
    std::string m_kind;
    Described m_described = Described::byName;
    std::optional<CGSize> m_intrinsic;
};

std::shared_ptr<const ViewNode> makeResizable(const std::shared_ptr<const ViewNode>& node) {
    if (auto image = std::dynamic_pointer_cast<const ImageNode>(node)) return image->resized();
    return node;
}

View::View() : m_node(std::make_shared<EmptyNode>()) {}
View::View(Color color) : m_node(std::make_shared<ColorNode>(color)) {}

View EmptyView() { return View(); }
// Shown text is valid UTF-8: a stored label with broken bytes shows U+FFFD where they were.
View Text(const std::string& key) { return View(std::make_shared<TextNode>(Foundation::validUTF8(Foundation::NSLocalizedString(key)))); }
View TextVerbatim(const std::string& text) { return View(std::make_shared<TextNode>(text)); }
View Image(const std::string& name) { return View(std::make_shared<ImageNode>(name, false, "image")); }
View ImageDecorative(const std::string& name) {
    return View(std::make_shared<ImageNode>(name, false, "image", ImageNode::Described::decorative));
}

DynamicTypeSize dynamicTypeSize(const EnvironmentValues& environment) {
    if (auto set = environment.value<DynamicTypeSize>("dynamicTypeSize")) return *set;
    return CoreGraphics::dynamicTypeSizeFromName(Foundation::ProcessInfo::processInfo().preferredContentSizeCategory)
        .value_or(CoreGraphics::kDefaultDynamicTypeSize);
}
View SymbolImage(const std::string& systemName, CGSize size) {
    return View(std::make_shared<ImageNode>(systemName, size));
}

}  // namespace SwiftUI
