#include "UIKit/UIKit.h"

#include <cmath>

#include "CoreText/TextLayout.h"
#include "dispatch/DispatchQueue.h"

namespace UIKit {

namespace {
std::function<void(const std::string&)>& textObserver() {
    static std::function<void(const std::string&)> observer;
    return observer;
}
}  // namespace

std::shared_ptr<NSLayoutConstraint> constraintEqualToAnchor(NSLayoutAnchor first, NSLayoutAnchor second, double constant) {
    return std::make_shared<NSLayoutConstraint>(NSLayoutConstraint{first, second, constant, false});
}

std::shared_ptr<NSLayoutConstraint> constraintEqualToConstant(NSLayoutAnchor first, double constant) {
    return std::make_shared<NSLayoutConstraint>(NSLayoutConstraint{first, std::nullopt, constant, false});
}

void NSLayoutConstraint::activateConstraints(const std::vector<std::shared_ptr<NSLayoutConstraint>>& constraints) {
    for (const auto& constraint : constraints) {
        constraint->active = true;
        constraint->first.view->m_constraints.push_back(constraint);
    }
}

void UIView::addSubview(std::shared_ptr<UIView> view) {
    view->m_superview = this;
    view->setNextResponder(shared_from_this());
    m_subviews.push_back(std::move(view));
}

namespace {

double anchorValue(const NSLayoutAnchor& anchor) {
    const CGRect& f = anchor.view->frame;
    switch (anchor.attribute) {
    case LayoutAttribute::leading: return f.x;
    case LayoutAttribute::trailing: return f.x + f.width;
    case LayoutAttribute::top: return f.y;
    case LayoutAttribute::bottom: return f.y + f.height;
    case LayoutAttribute::centerX: return f.midX();
    case LayoutAttribute::centerY: return f.midY();
    case LayoutAttribute::width: return f.width;
    case LayoutAttribute::height: return f.height;
    }
    return 0;
}

// What the constraints on one axis of a view say: its start, end, centre and size, where given.
struct AxisConstraints {
    std::optional<double> start, end, center, size;
    // Solves the axis: an explicit size, else start to end, else the intrinsic size.
    std::pair<double, double> solve(std::optional<double> intrinsic, double fallbackStart, double fallbackSize) const {
        double length = size ? *size : (start && end) ? *end - *start : intrinsic.value_or(fallbackSize);
        double origin = start ? *start : center ? *center - length / 2 : end ? *end - length : fallbackStart;
        return {origin, length};
    }
};

}  // namespace

void UIView::layoutSubviewsFromRoot(CGRect rootFrame) {
    frame = rootFrame;
    // Parents are solved before their children, earlier siblings before later ones, which is the
    // order in which the extensions here build their constraints.
    std::function<void(UIView&)> solveChildren = [&](UIView& parent) {
        for (const auto& child : parent.m_subviews) {
            if (!child->translatesAutoresizingMaskIntoConstraints) {
                AxisConstraints x, y;
                for (const auto& c : child->m_constraints) {
                    double value = (c->second ? anchorValue(*c->second) : 0) + c->constant;
                    switch (c->first.attribute) {
                    case LayoutAttribute::leading: x.start = value; break;
                    case LayoutAttribute::trailing: x.end = value; break;
                    case LayoutAttribute::centerX: x.center = value; break;
                    case LayoutAttribute::width: x.size = value; break;
                    case LayoutAttribute::top: y.start = value; break;
                    case LayoutAttribute::bottom: y.end = value; break;
                    case LayoutAttribute::centerY: y.center = value; break;
                    case LayoutAttribute::height: y.size = value; break;
                    }
                }
                auto intrinsicX = child->intrinsicContentSize(std::nullopt);
                auto [fx, fw] = x.solve(intrinsicX ? std::optional(intrinsicX->width) : std::nullopt, parent.frame.x, 0);
                auto intrinsicY = child->intrinsicContentSize(fw);
                auto [fy, fh] = y.solve(intrinsicY ? std::optional(intrinsicY->height) : std::nullopt, parent.frame.y, 0);
                child->frame = {fx, fy, fw, fh};
            }
            solveChildren(*child);
        }
    };
    solveChildren(*this);
}

void UIView::appendNodes(std::vector<CoreGraphics::RenderNode>& nodes) const {
    if (!backgroundColor || backgroundColor->alpha <= 0) return;
    CoreGraphics::RenderNode node;
    node.type = CoreGraphics::RenderNode::Type::color;
    node.frame = frame;
    node.color = backgroundColor->swiftUIColor();
    if (layer.cornerRadius > 0) node.cornerRadius = layer.cornerRadius;
    nodes.push_back(node);
}

std::vector<CoreGraphics::RenderNode> UIView::renderNodes() const {
    std::vector<CoreGraphics::RenderNode> nodes;
    std::function<void(const UIView&)> walk = [&](const UIView& view) {
        view.appendNodes(nodes);
        for (const auto& child : view.m_subviews) walk(*child);
    };
    walk(*this);
    return nodes;
}

void UILabel::setText(const std::string& text) {
    m_text = text;
    if (textObserver()) textObserver()(text);
}

void UILabel::setTextObserver(std::function<void(const std::string&)> observer) { textObserver() = std::move(observer); }

std::optional<CGSize> UILabel::intrinsicContentSize(std::optional<double> width) const {
    CoreText::TextStyle style;
    style.font = CoreGraphics::Font::system(font.pointSize, font.weight);
    style.numberOfLines = numberOfLines;
    style.width = width;
    // An empty label still has the height of one line of its font.
    return CoreText::measureText(m_text.empty() ? " " : m_text, style);
}

void UILabel::appendNodes(std::vector<CoreGraphics::RenderNode>& nodes) const {
    UIView::appendNodes(nodes);
    if (m_text.empty()) return;
    CoreGraphics::RenderNode node;
    node.type = CoreGraphics::RenderNode::Type::text;
    node.frame = frame;
    node.text = m_text;
    node.font = CoreGraphics::Font::system(font.pointSize, font.weight);
    node.color = textColor.swiftUIColor();
    node.textAlignment = textAlignment == NSTextAlignment::center ? "center" : textAlignment == NSTextAlignment::right ? "trailing" : "leading";
    node.numberOfLines = numberOfLines;
    nodes.push_back(node);
}

void UIActivityIndicatorView::appendNodes(std::vector<CoreGraphics::RenderNode>& nodes) const {
    UIView::appendNodes(nodes);
    CoreGraphics::RenderNode node;
    node.type = CoreGraphics::RenderNode::Type::symbol;
    node.frame = frame;
    node.name = m_animating ? "activityIndicator" : "activityIndicator.stopped";
    node.color = color.swiftUIColor();
    nodes.push_back(node);
}

void UIApplication::openURL(const Foundation::URL& url, const std::vector<std::pair<std::string, std::string>>&,
                            std::function<void(bool)> completionHandler) {
    const bool opened = m_outcome == OpenOutcome::succeeds;
    if (onOpen) onOpen(url.absoluteString(), opened);
    dispatch::DispatchQueue::main()->async([completionHandler = std::move(completionHandler), opened] {
        if (completionHandler) completionHandler(opened);
    });
}

const std::shared_ptr<UIView>& UIViewController::view() {
    if (!m_view) {
        loadView();
        m_view->setNextResponder(shared_from_this());
        viewDidLoad();
    }
    return m_view;
}

}  // namespace UIKit
