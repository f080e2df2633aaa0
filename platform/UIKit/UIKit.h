#pragma once
// The UIKit the share extension uses: responders, view controllers, views laid out by constraints,
// labels, the activity indicator, colours, fonts, and the application object.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ExtensionKit/NSExtensionContext.h"
#include "Foundation/URL.h"
#include "CoreGraphics/Accessibility.h"
#include "CoreGraphics/RenderNode.h"

namespace UIKit {

using CoreGraphics::CGRect;
using CoreGraphics::CGSize;

struct UIColor {
    double red = 0, green = 0, blue = 0, alpha = 1;
    static UIColor blackColor() { return {0, 0, 0, 1}; }
    static UIColor whiteColor() { return {1, 1, 1, 1}; }
    static UIColor clearColor() { return {0, 0, 0, 0}; }
    static UIColor colorWithWhite(double white, double alpha) { return {white, white, white, alpha}; }
    UIColor colorWithAlphaComponent(double a) const { return {red, green, blue, a}; }
    CoreGraphics::Color swiftUIColor() const { return {red, green, blue, alpha}; }
};

struct UIFont {
    double pointSize = 17;
    CoreGraphics::Font::Weight weight = CoreGraphics::Font::Weight::regular;
    static UIFont systemFontOfSize(double size, CoreGraphics::Font::Weight weight) { return {size, weight}; }
};

enum class NSTextAlignment { left = 0, center = 1, right = 2 };

class UIResponder : public ExtensionKit::NSObject, public std::enable_shared_from_this<UIResponder> {
public:
    virtual std::shared_ptr<UIResponder> nextResponder() const { return m_next.lock(); }
    void setNextResponder(const std::shared_ptr<UIResponder>& next) { m_next = next; }

private:
    std::weak_ptr<UIResponder> m_next;  // the chain points up to owners, never owns them
};

class UIView;

enum class LayoutAttribute { leading, trailing, top, bottom, centerX, centerY, width, height };

struct NSLayoutAnchor {
    UIView* view = nullptr;
    LayoutAttribute attribute = LayoutAttribute::leading;
};

struct NSLayoutConstraint {
    NSLayoutAnchor first;
    std::optional<NSLayoutAnchor> second;  // none: equal to the constant
    double constant = 0;
    bool active = false;
    static void activateConstraints(const std::vector<std::shared_ptr<NSLayoutConstraint>>& constraints);
};

std::shared_ptr<NSLayoutConstraint> constraintEqualToAnchor(NSLayoutAnchor first, NSLayoutAnchor second, double constant = 0);
std::shared_ptr<NSLayoutConstraint> constraintEqualToConstant(NSLayoutAnchor first, double constant);

class UIView : public UIResponder {
public:
    virtual ~UIView() = default;
    std::optional<UIColor> backgroundColor;
    struct CALayer { double cornerRadius = 0; } layer;
    bool translatesAutoresizingMaskIntoConstraints = true;

    void addSubview(std::shared_ptr<UIView> view);
    const std::vector<std::shared_ptr<UIView>>& subviews() const { return m_subviews; }
    UIView* superview() const { return m_superview; }

    NSLayoutAnchor leadingAnchor() { return {this, LayoutAttribute::leading}; }
    NSLayoutAnchor trailingAnchor() { return {this, LayoutAttribute::trailing}; }
    NSLayoutAnchor topAnchor() { return {this, LayoutAttribute::top}; }
    NSLayoutAnchor bottomAnchor() { return {this, LayoutAttribute::bottom}; }
    NSLayoutAnchor centerXAnchor() { return {this, LayoutAttribute::centerX}; }
    NSLayoutAnchor centerYAnchor() { return {this, LayoutAttribute::centerY}; }
    NSLayoutAnchor widthAnchor() { return {this, LayoutAttribute::width}; }
    NSLayoutAnchor heightAnchor() { return {this, LayoutAttribute::height}; }

    // The size the view wants on its own; none on an axis it leaves to constraints. `width` is the
    // width constraints already gave it, for views whose height depends on it.
    virtual std::optional<CGSize> intrinsicContentSize(std::optional<double> width) const { return std::nullopt; }

    CGRect frame;  // in the window, after layout

    // Lays the tree out from the root's frame and lists what it draws, back to front.
    void layoutSubviewsFromRoot(CGRect rootFrame);
    std::vector<CoreGraphics::RenderNode> renderNodes() const;

    // Accessibility (UIKit/UIAccessibility.cpp): each view's own kind decides unless these are set.
    std::optional<bool> isAccessibilityElement;
    std::optional<std::string> accessibilityLabel;
    std::string accessibilityHint;
    std::vector<CoreGraphics::AccessibilityTrait> accessibilityTraits;  // added to the kind's own
    // The tree's elements in the order VoiceOver visits them: an element hides what is inside it.
    std::vector<CoreGraphics::AccessibilityElement> accessibilityElements() const;

protected:
    virtual void appendNodes(std::vector<CoreGraphics::RenderNode>& nodes) const;
    // What this kind of view is to VoiceOver when nothing is set: a plain view is no element.
    virtual std::optional<CoreGraphics::AccessibilityElement> defaultAccessibilityElement() const { return std::nullopt; }

private:
    friend struct NSLayoutConstraint;
    std::vector<std::shared_ptr<UIView>> m_subviews;
    UIView* m_superview = nullptr;
    std::vector<std::shared_ptr<NSLayoutConstraint>> m_constraints;  // held by the closest common ancestor
};

class UILabel : public UIView {
public:
    void setText(const std::string& text);
    const std::string& text() const { return m_text; }
    UIColor textColor = UIColor::blackColor();
    UIFont font = UIFont::systemFontOfSize(17, CoreGraphics::Font::Weight::regular);
    NSTextAlignment textAlignment = NSTextAlignment::left;
    int numberOfLines = 1;  // the platform's default: one line, cut at the end

    std::optional<CGSize> intrinsicContentSize(std::optional<double> width) const override;
    // The system watches what a label shows; called on every text change.
    static void setTextObserver(std::function<void(const std::string&)> observer);

protected:
    void appendNodes(std::vector<CoreGraphics::RenderNode>& nodes) const override;
    std::optional<CoreGraphics::AccessibilityElement> defaultAccessibilityElement() const override;

private:
    std::string m_text;
};

class UIActivityIndicatorView : public UIView {
public:
    enum class Style { medium = 100, large = 101 };
    explicit UIActivityIndicatorView(Style style) : m_style(style) {}
    UIColor color = UIColor::colorWithWhite(0.5, 1);
    void startAnimating() { m_animating = true; }
    void stopAnimating() { m_animating = false; }
    bool isAnimating() const { return m_animating; }
    Style style() const { return m_style; }
    std::optional<CGSize> intrinsicContentSize(std::optional<double>) const override {
        double side = m_style == Style::large ? 37 : 20;
        return CGSize{side, side};
    }

protected:
    void appendNodes(std::vector<CoreGraphics::RenderNode>& nodes) const override;
    std::optional<CoreGraphics::AccessibilityElement> defaultAccessibilityElement() const override;

private:
    Style m_style;
    bool m_animating = false;
};

class UIApplication : public UIResponder {
public:
    enum class OpenOutcome { succeeds, fails };
    explicit UIApplication(OpenOutcome outcome) : m_outcome(outcome) {}
    // Asks the system to open `url`; the handler hears, later on the main queue, whether it did.
    void openURL(const Foundation::URL& url, const std::vector<std::pair<std::string, std::string>>& options,
                 std::function<void(bool)> completionHandler);
    std::function<void(const std::string& url, bool opened)> onOpen;  // the system's side

private:
    OpenOutcome m_outcome;
};

class UIViewController : public UIResponder {
public:
    UIViewController() = default;
    virtual ~UIViewController() = default;

    // Loads the view on first use and then calls viewDidLoad.
    const std::shared_ptr<UIView>& view();
    bool isViewLoaded() const { return bool(m_view); }
    virtual void loadView() { m_view = std::make_shared<UIView>(); }
    virtual void viewDidLoad() {}
    virtual void viewDidAppear(bool animated) {}

    std::shared_ptr<ExtensionKit::NSExtensionContext> extensionContext() const { return m_context.lock(); }
    void setExtensionContext(const std::shared_ptr<ExtensionKit::NSExtensionContext>& context) { m_context = context; }

protected:
    std::shared_ptr<UIView> m_view;

private:
    std::weak_ptr<ExtensionKit::NSExtensionContext> m_context;
};

}  // namespace UIKit
