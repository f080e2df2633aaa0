// Accessibility modifiers: each changes the elements its subject made while it was
// placed, as the platform's modifiers change the elements of the view they wrap.
#include <optional>

#include "Foundation/Bundle.h"
#include "SwiftUI/View.h"

namespace SwiftUI {

namespace {

std::optional<CGRect> unitedActivation(const std::vector<AccessibilityElement>& elements) {
    std::optional<CGRect> united;
    for (const auto& e : elements)
        if (e.activationFrame) united = united ? CoreGraphics::unionRect(*united, *e.activationFrame) : *e.activationFrame;
    return united;
}

// One change to the elements of a subject.
struct AccessibilityChange {
    std::optional<std::string> label, value, hint;
    bool hidden = false;
    std::vector<AccessibilityTrait> addedTraits;
    std::optional<AccessibilityChildBehavior> children;
};

class AccessibilityNode final : public ViewNode {
public:
    AccessibilityNode(View child, AccessibilityChange change) : m_child(std::move(child)), m_change(std::move(change)) {}
    CGSize sizeThatFits(ProposedSize p, const EnvironmentValues& env) const override { return m_child.sizeThatFits(p, env); }
    bool remembersSizes() const override { return false; }
    bool isEmpty() const override { return m_child.isEmpty(); }
    std::optional<std::any> preference(const std::string& key, const EnvironmentValues& env) const override {
        return m_child.preference(key, env);
    }
    void place(const CGRect& frame, ProposedSize p, const EnvironmentValues& env, LayoutOutput& out) const override {
        const size_t first = out.accessibility.size();
        m_child.place(frame, p, env, out);
        std::vector<AccessibilityElement> mine(out.accessibility.begin() + long(first), out.accessibility.end());
        out.accessibility.resize(first);
        if (m_change.hidden || outsideClips(frame, env)) return;
        if (m_change.children) mine = withChildren(*m_change.children, std::move(mine), frame, out);
        const bool describes = m_change.label || m_change.value || m_change.hint || !m_change.addedTraits.empty();
        if (describes) {
            if (mine.size() != 1) mine = {one(std::move(mine), frame)};
            auto& element = mine.front();
            if (m_change.label) element.label = *m_change.label;
            if (m_change.value) element.value = *m_change.value;
            if (m_change.hint) element.hint = *m_change.hint;
            for (auto trait : m_change.addedTraits) element.add(trait);
        }
        out.accessibility.insert(out.accessibility.end(), mine.begin(), mine.end());
    }

private:
    // Several elements combined, or a new one where there was none.
    static AccessibilityElement one(std::vector<AccessibilityElement> elements, const CGRect& frame) {
        if (elements.empty()) {
            AccessibilityElement made;
            made.frame = frame;
            return made;
        }
        return CoreGraphics::combinedElement(elements, frame);
    }
    static std::vector<AccessibilityElement> withChildren(AccessibilityChildBehavior behavior, std::vector<AccessibilityElement> children,
                                                          const CGRect& frame, LayoutOutput& out) {
        switch (behavior) {
        case AccessibilityChildBehavior::ignore: {
            // A new element with nothing of its children but where they can be activated.
            AccessibilityElement made;
            made.frame = frame;
            made.activationFrame = unitedActivation(children);
            return {made};
        }
        case AccessibilityChildBehavior::combine:
            if (children.empty()) return {};
            return {CoreGraphics::combinedElement(children, frame)};
        case AccessibilityChildBehavior::contain: {
            const int container = ++out.accessibilityContainers;
            for (auto& child : children) child.container = container;
            return children;
        }
        }
        return children;
    }
    View m_child;
    AccessibilityChange m_change;
};

View changed(const View& subject, AccessibilityChange change) { return View(std::make_shared<AccessibilityNode>(subject, std::move(change))); }

}  // namespace

void makeControlElement(LayoutOutput& out, size_t first, const CGRect& frame, AccessibilityTrait trait) {
    std::vector<AccessibilityElement> content(out.accessibility.begin() + long(first), out.accessibility.end());
    out.accessibility.resize(first);
    AccessibilityElement control = CoreGraphics::combinedElement(content, frame);
    // The control speaks as one: its content's texts and pictures are read as its label only.
    control.remove(AccessibilityTrait::staticText);
    control.remove(AccessibilityTrait::image);
    control.add(trait);
    control.activationFrame = frame;
    out.accessibility.push_back(control);
}

View View::accessibilityLabel(const std::string& key) const { return changed(*this, {.label = Foundation::NSLocalizedString(key)}); }
View View::accessibilityValue(const std::string& value) const { return changed(*this, {.value = value}); }
View View::accessibilityHint(const std::string& key) const { return changed(*this, {.hint = Foundation::NSLocalizedString(key)}); }
View View::accessibilityHidden(bool hidden) const { return hidden ? changed(*this, {.hidden = true}) : *this; }
View View::accessibilityAddTraits(std::vector<AccessibilityTrait> traits) const { return changed(*this, {.addedTraits = std::move(traits)}); }
View View::accessibilityElement(AccessibilityChildBehavior children) const { return changed(*this, {.children = children}); }

}  // namespace SwiftUI
