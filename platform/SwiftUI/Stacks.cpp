// Stacks, ForEach, links, buttons and the geometry reader.
#include <algorithm>
#include <numeric>

#include "SwiftUI/View.h"

namespace SwiftUI {

namespace {

constexpr double kDefaultSpacing = 8;

// A stack's children with ForEach groups opened up and empty views left out.
std::vector<View> flatten(const std::vector<View>& children) {
    std::vector<View> result;
    for (const auto& child : children) {
        if (const auto* expanded = child.node().expandedChildren()) {
            auto inner = flatten(*expanded);
            result.insert(result.end(), inner.begin(), inner.end());
        } else if (!child.isEmpty()) {
            result.push_back(child);
        }
    }
    return result;
}

// A preference set anywhere inside a stack reaches its host: the first child that sets it wins.
std::optional<std::any> firstPreference(const std::vector<View>& children, const std::string& key, const EnvironmentValues& env) {
    for (const auto& child : children)
        if (auto value = child.preference(key, env)) return value;
    return std::nullopt;
}

class ZStackNode final : public ViewNode {
public:
    ZStackNode(Alignment alignment, std::vector<View> children) : m_alignment(alignment), m_children(flatten(children)) {}
    CGSize sizeThatFits(ProposedSize p, const EnvironmentValues& env) const override {
        CGSize size{};
        for (const auto& child : m_children) {
            CGSize c = child.sizeThatFits(p, env);
            size.width = std::max(size.width, c.width);
            size.height = std::max(size.height, c.height);
        }
        return size;
    }
    // Each child is offered what the stack was offered and aligned in the stack's own frame.
    void place(const CGRect& frame, ProposedSize p, const EnvironmentValues& env, LayoutOutput& out) const override {
        for (const auto& child : m_children) child.place(aligned(child.sizeThatFits(p, env), frame, m_alignment), p, env, out);
    }
    bool isEmpty() const override { return m_children.empty(); }
    std::optional<std::any> preference(const std::string& key, const EnvironmentValues& env) const override {
        return firstPreference(m_children, key, env);
    }

private:
    Alignment m_alignment;
    std::vector<View> m_children;
};

// One axis of a stack: `horizontal` lays children left to right, otherwise top to bottom.
class LinearStackNode final : public ViewNode {
public:
    LinearStackNode(bool horizontal, Alignment alignment, std::optional<double> spacing, std::vector<View> children)
        : m_horizontal(horizontal), m_alignment(alignment), m_spacing(spacing.value_or(kDefaultSpacing)),
          m_children(flatten(children)) {}

    CGSize sizeThatFits(ProposedSize p, const EnvironmentValues& env) const override {
        auto offers = childOffers(p, env);
        double along = totalSpacing(), across = 0;
        for (const auto& offer : offers) {
            along += main(offer.size);
            across = std::max(across, cross(offer.size));
        }
        return m_horizontal ? CGSize{along, across} : CGSize{across, along};
    }

    // The children get the same offers as when the stack was measured, so each keeps its size.
    void place(const CGRect& frame, ProposedSize p, const EnvironmentValues& env, LayoutOutput& out) const override {
        auto offers = childOffers(p, env);
        double cursor = m_horizontal ? frame.x : frame.y;
        for (size_t i = 0; i < m_children.size(); ++i) {
            const CGSize size = offers[i].size;
            CGRect slot = m_horizontal ? CGRect{cursor, frame.y, size.width, frame.height} : CGRect{frame.x, cursor, frame.width, size.height};
            m_children[i].place(aligned(size, slot, m_alignment), offers[i].proposal, env, out);
            cursor += main(size) + m_spacing;
        }
    }
    bool isEmpty() const override { return m_children.empty(); }
    std::optional<std::any> preference(const std::string& key, const EnvironmentValues& env) const override {
        return firstPreference(m_children, key, env);
    }

private:
    double main(CGSize s) const { return m_horizontal ? s.width : s.height; }
    double cross(CGSize s) const { return m_horizontal ? s.height : s.width; }
    double totalSpacing() const { return m_children.empty() ? 0 : m_spacing * double(m_children.size() - 1); }
    ProposedSize proposal(std::optional<double> along, std::optional<double> across) const {
        return m_horizontal ? ProposedSize{along, across} : ProposedSize{across, along};
    }

    struct Offer {
        ProposedSize proposal;
        CGSize size;
    };

    // The least flexible children are offered their share first, so that flexible ones get what
    // the rigid ones leave.
    std::vector<Offer> childOffers(ProposedSize p, const EnvironmentValues& env) const {
        const size_t n = m_children.size();
        std::vector<Offer> offers(n);
        auto along = m_horizontal ? p.width : p.height;
        auto across = m_horizontal ? p.height : p.width;
        if (!along) {
            for (size_t i = 0; i < n; ++i) {
                offers[i].proposal = proposal(std::nullopt, across);
                offers[i].size = m_children[i].sizeThatFits(offers[i].proposal, env);
            }
            return offers;
        }
        std::vector<double> flexibility(n);
        for (size_t i = 0; i < n; ++i) {
            double least = main(m_children[i].sizeThatFits(proposal(0.0, across), env));
            double most = main(m_children[i].sizeThatFits(proposal(infinity, across), env));
            flexibility[i] = most - least;
        }
        std::vector<size_t> order(n);
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return flexibility[a] < flexibility[b]; });
        double remaining = std::max(0.0, *along - totalSpacing());
        size_t left = n;
        for (size_t i : order) {
            double share = remaining / double(left);
            offers[i].proposal = proposal(share, across);
            offers[i].size = m_children[i].sizeThatFits(offers[i].proposal, env);
            remaining = std::max(0.0, remaining - main(offers[i].size));
            --left;
        }
        return offers;
    }

    bool m_horizontal;
    Alignment m_alignment;
    double m_spacing;
    std::vector<View> m_children;
};

class ForEachNode final : public ViewNode {
public:
    explicit ForEachNode(std::vector<View> children) : m_children(std::move(children)), m_asZStack(ZStack(Alignment::center(), m_children)) {}
    // Outside a stack a ForEach lays its views over each other, centred.
    CGSize sizeThatFits(ProposedSize p, const EnvironmentValues& env) const override { return m_asZStack.sizeThatFits(p, env); }
    bool remembersSizes() const override { return false; }
    void place(const CGRect& frame, ProposedSize p, const EnvironmentValues& env, LayoutOutput& out) const override {
        m_asZStack.place(frame, p, env, out);
    }
    bool isEmpty() const override { return m_asZStack.isEmpty(); }
    const std::vector<View>* expandedChildren() const override { return &m_children; }
    std::optional<std::any> preference(const std::string& key, const EnvironmentValues& env) const override {
        return m_asZStack.preference(key, env);
    }

private:
    std::vector<View> m_children;
    View m_asZStack;
};

// A control over a label (a link, a button): sized and drawn as its label, one element for it all.
class ControlNode : public ViewNode {
public:
    explicit ControlNode(View label) : m_label(std::move(label)) {}
    CGSize sizeThatFits(ProposedSize p, const EnvironmentValues& env) const override { return m_label.sizeThatFits(p, env); }
    bool remembersSizes() const override { return false; }
    void place(const CGRect& frame, ProposedSize p, const EnvironmentValues& env, LayoutOutput& out) const override {
        const size_t first = out.accessibility.size();
        m_label.place(frame, p, env, out);
        if (outsideClips(frame, env)) return;
        makeControlElement(out, first, frame, trait());
        activate(frame, out);
    }
    std::optional<std::any> preference(const std::string& key, const EnvironmentValues& env) const override {
        return m_label.preference(key, env);
    }

protected:
    virtual AccessibilityTrait trait() const = 0;
    // What makes the frame take a tap.
    virtual void activate(const CGRect& frame, LayoutOutput& out) const = 0;

private:
    View m_label;
};

class LinkNode final : public ControlNode {
public:
    LinkNode(std::string url, View label) : ControlNode(std::move(label)), m_url(std::move(url)) {}

private:
    AccessibilityTrait trait() const override { return AccessibilityTrait::link; }
    void activate(const CGRect& frame, LayoutOutput& out) const override {
        RenderNode link;
        link.type = RenderNode::Type::link;
        link.frame = frame;
        link.url = m_url;
        out.nodes.push_back(link);
    }
    std::string m_url;
};

class ButtonNode final : public ControlNode {
public:
    ButtonNode(std::function<void()> action, View label) : ControlNode(std::move(label)), m_action(std::move(action)) {}

private:
    AccessibilityTrait trait() const override { return AccessibilityTrait::button; }
    void activate(const CGRect& frame, LayoutOutput& out) const override { out.tapTargets.push_back({frame, m_action}); }
    std::function<void()> m_action;
};

class GeometryReaderNode final : public ViewNode {
public:
    explicit GeometryReaderNode(std::function<View(CGSize)> content) : m_content(std::move(content)) {}
    // A geometry reader takes all it is offered and gives that size to its content.
    CGSize sizeThatFits(ProposedSize p, const EnvironmentValues&) const override {
        return {p.width.value_or(10), p.height.value_or(10)};
    }
    // The content is built for the size the reader took, offered that size, and put at its top left.
    void place(const CGRect& frame, ProposedSize, const EnvironmentValues& env, LayoutOutput& out) const override {
        View content = m_content({frame.width, frame.height});
        const ProposedSize offer = ProposedSize::of({frame.width, frame.height});
        content.place(aligned(content.sizeThatFits(offer, env), frame, Alignment::topLeading()), offer, env, out);
    }

private:
    std::function<View(CGSize)> m_content;
};

}  // namespace

View ZStack(Alignment alignment, std::vector<View> children) {
    return View(std::make_shared<ZStackNode>(alignment, std::move(children)));
}
View HStack(VerticalAlignment alignment, std::optional<double> spacing, std::vector<View> children) {
    return View(std::make_shared<LinearStackNode>(true, Alignment{HorizontalAlignment::center, alignment}, spacing, std::move(children)));
}
View VStack(HorizontalAlignment alignment, std::optional<double> spacing, std::vector<View> children) {
    return View(std::make_shared<LinearStackNode>(false, Alignment{alignment, VerticalAlignment::center}, spacing, std::move(children)));
}
View ForEach(int begin, int end, const std::function<View(int)>& content) {
    std::vector<View> children;
    for (int i = begin; i < end; ++i) children.push_back(content(i));
    return View(std::make_shared<ForEachNode>(std::move(children)));
}
View Link(const std::string& destination, const View& label) {
    return View(std::make_shared<LinkNode>(destination, label));
}
View Button(std::function<void()> action, const View& label) { return View(std::make_shared<ButtonNode>(std::move(action), label)); }
View GeometryReader(std::function<View(CGSize)> content) {
    return View(std::make_shared<GeometryReaderNode>(std::move(content)));
}

}  // namespace SwiftUI
