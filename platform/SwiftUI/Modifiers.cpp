// Modifiers: each wraps one subject and changes how it is sized, placed, drawn or handled.
#include <algorithm>
#include <cmath>

#include "SwiftUI/View.h"

namespace SwiftUI {

std::shared_ptr<const ViewNode> makeResizable(const std::shared_ptr<const ViewNode>& node);

namespace {

class ModifierNode : public ViewNode {
public:
    explicit ModifierNode(View child) : m_child(std::move(child)) {}
    CGSize sizeThatFits(ProposedSize p, const EnvironmentValues& env) const override { return m_child.sizeThatFits(p, env); }
    void place(const CGRect& frame, ProposedSize p, const EnvironmentValues& env, LayoutOutput& out) const override {
        m_child.place(frame, p, env, out);
    }
    bool remembersSizes() const override { return false; }
    bool isEmpty() const override { return m_child.isEmpty(); }
    std::optional<std::any> preference(const std::string& key, const EnvironmentValues& env) const override {
        return m_child.preference(key, env);
    }

protected:
    View m_child;
};

class FixedFrameNode final : public ModifierNode {
public:
    FixedFrameNode(View child, std::optional<double> w, std::optional<double> h, Alignment a)
        : ModifierNode(std::move(child)), m_width(w), m_height(h), m_alignment(a) {}
    CGSize sizeThatFits(ProposedSize p, const EnvironmentValues& env) const override {
        if (m_width && m_height) return {*m_width, *m_height};
        CGSize child = m_child.sizeThatFits(childProposal(p), env);
        return {m_width.value_or(child.width), m_height.value_or(child.height)};
    }
    void place(const CGRect& frame, ProposedSize p, const EnvironmentValues& env, LayoutOutput& out) const override {
        const ProposedSize offer = childProposal(p);
        m_child.place(aligned(m_child.sizeThatFits(offer, env), frame, m_alignment), offer, env, out);
    }

private:
    ProposedSize childProposal(ProposedSize p) const {
        return {m_width ? m_width : p.width, m_height ? m_height : p.height};
    }
    std::optional<double> m_width, m_height;
    Alignment m_alignment;
};

class FlexibleFrameNode final : public ModifierNode {
public:
    FlexibleFrameNode(View child, FlexibleFrame limits) : ModifierNode(std::move(child)), m_limits(limits) {}

    CGSize sizeThatFits(ProposedSize p, const EnvironmentValues& env) const override {
        CGSize child = m_child.sizeThatFits(childProposal(p), env);
        return {dimension(p.width, child.width, m_limits.minWidth, m_limits.idealWidth, m_limits.maxWidth),
                dimension(p.height, child.height, m_limits.minHeight, m_limits.idealHeight, m_limits.maxHeight)};
    }
    void place(const CGRect& frame, ProposedSize p, const EnvironmentValues& env, LayoutOutput& out) const override {
        const ProposedSize offer = childProposal(p);
        m_child.place(aligned(m_child.sizeThatFits(offer, env), frame, m_limits.alignment), offer, env, out);
    }

private:
    static std::optional<double> proposedFor(std::optional<double> p, std::optional<double> ideal, std::optional<double> lo,
                                             std::optional<double> hi) {
        // An open dimension takes the ideal size when one is given; the result is kept in the limits.
        std::optional<double> value = p ? p : ideal;
        if (!value) return std::nullopt;
        double v = *value;
        if (lo) v = std::max(v, *lo);
        if (hi) v = std::min(v, *hi);
        return v;
    }
    ProposedSize childProposal(ProposedSize p) const {
        return {proposedFor(p.width, m_limits.idealWidth, m_limits.minWidth, m_limits.maxWidth),
                proposedFor(p.height, m_limits.idealHeight, m_limits.minHeight, m_limits.maxHeight)};
    }
    // The frame's own size on one axis: with no limit it is the child's; with both limits the
    // proposal clamped; with a minimum only, a proposal below the child's size clamped up to the
    // minimum; with a maximum only, a proposal above the child's size clamped down to the maximum;
    // otherwise the child's size.
    static double dimension(std::optional<double> p, double child, std::optional<double> lo, std::optional<double> ideal,
                            std::optional<double> hi) {
        if (!lo && !hi) return child;
        double proposed = p ? *p : (ideal ? *ideal : child);
        if (lo && hi) return std::clamp(proposed, *lo, std::max(*lo, *hi));
        if (lo) return proposed < child ? std::max(proposed, *lo) : child;
        return proposed > child ? std::min(proposed, *hi) : child;
    }
    FlexibleFrame m_limits;
};

class PaddingNode final : public ModifierNode {
public:
    PaddingNode(View child, EdgeInsets insets) : ModifierNode(std::move(child)), m_insets(insets) {}
    CGSize sizeThatFits(ProposedSize p, const EnvironmentValues& env) const override {
        CGSize child = m_child.sizeThatFits(inset(p), env);
        return {child.width + horizontal(), child.height + vertical()};
    }
    void place(const CGRect& frame, ProposedSize p, const EnvironmentValues& env, LayoutOutput& out) const override {
        const ProposedSize offer = inset(p);
        const CGSize child = m_child.sizeThatFits(offer, env);
        m_child.place({frame.x + m_insets.leading, frame.y + m_insets.top, child.width, child.height}, offer, env, out);
    }

private:
    double horizontal() const { return m_insets.leading + m_insets.trailing; }
    double vertical() const { return m_insets.top + m_insets.bottom; }
    ProposedSize inset(ProposedSize p) const {
        ProposedSize r;
        if (p.width) r.width = std::max(0.0, *p.width - horizontal());
        if (p.height) r.height = std::max(0.0, *p.height - vertical());
        return r;
    }
    EdgeInsets m_insets;
};

class BackgroundNode final : public ModifierNode {
public:
    BackgroundNode(View child, View background, Alignment a) : ModifierNode(std::move(child)), m_background(std::move(background)), m_alignment(a) {}
    // The background is offered the size of the view it is behind.
    void place(const CGRect& frame, ProposedSize p, const EnvironmentValues& env, LayoutOutput& out) const override {
        const ProposedSize offer = ProposedSize::of({frame.width, frame.height});
        m_background.place(aligned(m_background.sizeThatFits(offer, env), frame, m_alignment), offer, env, out);
        m_child.place(frame, p, env, out);
    }

private:
    View m_background;
    Alignment m_alignment;
};

// Changes the environment its subject sees.
class EnvironmentNode final : public ModifierNode {
public:
    EnvironmentNode(View child, std::function<void(EnvironmentValues&)> change) : ModifierNode(std::move(child)), m_change(std::move(change)) {}
    CGSize sizeThatFits(ProposedSize p, const EnvironmentValues& env) const override { return m_child.sizeThatFits(p, changed(env)); }
    void place(const CGRect& frame, ProposedSize p, const EnvironmentValues& env, LayoutOutput& out) const override {
        m_child.place(frame, p, changed(env), out);
    }
    std::optional<std::any> preference(const std::string& key, const EnvironmentValues& env) const override {
        return m_child.preference(key, changed(env));
    }

private:
    EnvironmentValues changed(const EnvironmentValues& env) const { return derivedEnvironment(env, *this, m_change); }
    std::function<void(EnvironmentValues&)> m_change;
};

class ClipNode final : public ModifierNode {
public:
    ClipNode(View child, RoundedRectangle shape) : ModifierNode(std::move(child)), m_shape(shape) {}
    void place(const CGRect& frame, ProposedSize p, const EnvironmentValues& env, LayoutOutput& out) const override {
        const double radius = std::min({m_shape.cornerRadius, frame.width / 2, frame.height / 2});
        const ClipShape shape{frame, radius, m_shape.style == RoundedCornerStyle::continuous};
        auto clipped = [&](EnvironmentValues& inner) {
            // A clip inside a clip: both cut, so the outer one stays in force around the new one.
            inner.pushClip(shape);
        };
        m_child.place(frame, p, derivedEnvironment(env, *this, clipped, frame), out);
    }

private:
    RoundedRectangle m_shape;
};

class AspectRatioNode final : public ModifierNode {
public:
    AspectRatioNode(View child, std::optional<double> ratio, ContentMode mode) : ModifierNode(std::move(child)), m_ratio(ratio), m_mode(mode) {}
    CGSize sizeThatFits(ProposedSize p, const EnvironmentValues& env) const override {
        double ratio = m_ratio.value_or(0);
        if (!m_ratio) {
            CGSize ideal = m_child.sizeThatFits(ProposedSize::unspecified(), env);
            ratio = ideal.height > 0 ? ideal.width / ideal.height : 1;
        }
        if (ratio <= 0 || !std::isfinite(ratio)) ratio = 1;
        if (!p.width && !p.height) {
            CGSize ideal = m_child.sizeThatFits(ProposedSize::unspecified(), env);
            return {ideal.height * ratio, ideal.height};
        }
        if (!p.width) return {*p.height * ratio, *p.height};
        if (!p.height) return {*p.width, *p.width / ratio};
        double w = *p.width, h = *p.height;
        bool widthLimits = (w / ratio <= h) == (m_mode == ContentMode::fit);
        return widthLimits ? CGSize{w, w / ratio} : CGSize{h * ratio, h};
    }
    // The subject is offered the size that keeps the ratio; a picture in it is drawn in the mode.
    void place(const CGRect& frame, ProposedSize, const EnvironmentValues& env, LayoutOutput& out) const override {
        const ContentMode mode = m_mode;
        auto inner = derivedEnvironment(env, *this, [mode](EnvironmentValues& e) { e.setValue("imageContentMode", mode); });
        m_child.place(frame, ProposedSize::of({frame.width, frame.height}), inner, out);
    }

private:
    std::optional<double> m_ratio;
    ContentMode m_mode;
};

class PositionNode final : public ModifierNode {
public:
    PositionNode(View child, CGPoint point) : ModifierNode(std::move(child)), m_point(point) {}
    // A positioned view takes all it is offered and puts its subject's centre on the point.
    CGSize sizeThatFits(ProposedSize p, const EnvironmentValues&) const override { return {p.width.value_or(10), p.height.value_or(10)}; }
    void place(const CGRect& frame, ProposedSize p, const EnvironmentValues& env, LayoutOutput& out) const override {
        const CGSize child = m_child.sizeThatFits(p, env);
        m_child.place({frame.x + m_point.x - child.width / 2, frame.y + m_point.y - child.height / 2, child.width, child.height}, p, env, out);
    }

private:
    CGPoint m_point;
};

enum class HandlerKind { tap, appear, disappear, task, contentShape };

class HandlerNode final : public ModifierNode {
public:
    HandlerNode(View child, HandlerKind kind, std::function<void()> action, TaskPriority priority = TaskPriority::inherited)
        : ModifierNode(std::move(child)), m_kind(kind), m_action(std::move(action)), m_priority(priority) {}
    void place(const CGRect& frame, ProposedSize p, const EnvironmentValues& env, LayoutOutput& out) const override {
        const size_t first = out.accessibility.size();
        m_child.place(frame, p, env, out);
        switch (m_kind) {
        case HandlerKind::tap:
            out.tapTargets.push_back({frame, m_action});
            // What is inside can be activated, but a tap says nothing of being a button.
            for (size_t i = first; i < out.accessibility.size(); ++i)
                if (!out.accessibility[i].activationFrame) out.accessibility[i].activationFrame = frame;
            break;
        case HandlerKind::appear: out.appearActions.push_back(m_action); break;
        case HandlerKind::disappear: out.disappearActions.push_back(m_action); break;
        case HandlerKind::task: out.appearanceTasks.push_back({m_priority, m_action}); break;
        case HandlerKind::contentShape: break;  // taps are taken over the whole frame already
        }
    }

private:
    HandlerKind m_kind;
    std::function<void()> m_action;
    TaskPriority m_priority;
};

class PreferenceNode final : public ModifierNode {
public:
    PreferenceNode(View child, std::string key, std::any value) : ModifierNode(std::move(child)), m_key(std::move(key)), m_value(std::move(value)) {}
    std::optional<std::any> preference(const std::string& key, const EnvironmentValues& env) const override {
        return key == m_key ? std::optional<std::any>(m_value) : m_child.preference(key, env);
    }
    void place(const CGRect& frame, ProposedSize p, const EnvironmentValues& env, LayoutOutput& out) const override {
        out.preferences.emplace(m_key, m_value);
        m_child.place(frame, p, env, out);
    }

private:
    std::string m_key;
    std::any m_value;
};

template <typename Node, typename... Args>
View wrap(const View& child, Args&&... args) {
    return View(std::make_shared<Node>(child, std::forward<Args>(args)...));
}

}  // namespace

View View::frame(std::optional<double> width, std::optional<double> height, Alignment alignment) const {
    return wrap<FixedFrameNode>(*this, width, height, alignment);
}
View View::frame(const FlexibleFrame& limits) const { return wrap<FlexibleFrameNode>(*this, limits); }
View View::padding(EdgeInsets insets) const { return wrap<PaddingNode>(*this, insets); }
View View::background(const View& background, Alignment alignment) const { return wrap<BackgroundNode>(*this, background, alignment); }
View View::foregroundColor(Color color) const {
    return wrap<EnvironmentNode>(*this, std::function<void(EnvironmentValues&)>([color](EnvironmentValues& e) { e.foregroundColor = color; }));
}
View View::font(Font font) const {
    return wrap<EnvironmentNode>(*this, std::function<void(EnvironmentValues&)>([font](EnvironmentValues& e) { e.font = font; }));
}
View View::environment(const std::string& key, std::any value) const {
    return wrap<EnvironmentNode>(*this, std::function<void(EnvironmentValues&)>([key, value](EnvironmentValues& e) { e.setValue(key, value); }));
}
View View::clipShape(RoundedRectangle shape) const { return wrap<ClipNode>(*this, shape); }
// The surfaces here have no safe-area insets, so there is nothing to ignore; the call is kept so
// that views read as they would on the phone.
View View::ignoresSafeArea() const { return *this; }
View View::resizable(EdgeInsets, ResizingMode) const { return View(makeResizable(m_node)); }
View View::aspectRatio(std::optional<double> ratio, ContentMode mode) const { return wrap<AspectRatioNode>(*this, ratio, mode); }
View View::position(double x, double y) const { return wrap<PositionNode>(*this, CGPoint{x, y}); }
View View::contentShapeRectangle() const { return wrap<HandlerNode>(*this, HandlerKind::contentShape, std::function<void()>()); }
View View::onTapGesture(std::function<void()> action) const { return wrap<HandlerNode>(*this, HandlerKind::tap, std::move(action)); }
View View::onAppear(std::function<void()> action) const { return wrap<HandlerNode>(*this, HandlerKind::appear, std::move(action)); }
View View::onDisappear(std::function<void()> action) const { return wrap<HandlerNode>(*this, HandlerKind::disappear, std::move(action)); }
View View::task(TaskPriority priority, std::function<void()> action) const {
    return wrap<HandlerNode>(*this, HandlerKind::task, std::move(action), priority);
}
View View::preference(const std::string& key, std::any value) const { return wrap<PreferenceNode>(*this, key, std::move(value)); }
View View::widgetURL(const std::string& url) const { return preference(kWidgetURLPreferenceKey, url); }
View View::dynamicTypeSize(DynamicTypeSize size) const { return environment("dynamicTypeSize", size); }

namespace {
const std::string kRedactionReasonsKey = "redactionReasons";
}

RedactionReasons redactionReasons(const EnvironmentValues& environment) {
    return environment.value<RedactionReasons>(kRedactionReasonsKey).value_or(RedactionReasons{});
}
View View::redacted(RedactionReasons reason) const {
    // Reasons add up: a view redacted inside a redacted view is redacted for both.
    return wrap<EnvironmentNode>(*this, std::function<void(EnvironmentValues&)>([reason](EnvironmentValues& e) {
                                     e.setValue(kRedactionReasonsKey, redactionReasons(e) | reason);
                                 }));
}
View View::unredacted() const { return environment(kRedactionReasonsKey, RedactionReasons{}); }

}  // namespace SwiftUI
