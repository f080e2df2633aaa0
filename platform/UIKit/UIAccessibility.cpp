// What UIKit's views are to VoiceOver: a label speaks its text, an activity indicator says
// "In progress" (in the user's language), a plain view is no element; the properties a view sets win over its kind's.
#include "Foundation/ProcessInfo.h"
#include "UIKit/UIKit.h"

namespace UIKit {

using CoreGraphics::AccessibilityElement;
using CoreGraphics::AccessibilityTrait;

std::optional<AccessibilityElement> UILabel::defaultAccessibilityElement() const {
    AccessibilityElement element;
    element.label = m_text;
    element.traits = {AccessibilityTrait::staticText};
    element.frame = frame;
    return element;
}

std::optional<AccessibilityElement> UIActivityIndicatorView::defaultAccessibilityElement() const {
    AccessibilityElement element;
    // The system's own label, in the user's language.
    const auto& languages = Foundation::ProcessInfo::processInfo().preferredLanguages;
    element.label = CoreGraphics::systemWord(CoreGraphics::SystemWord::inProgress, languages.empty() ? "en" : languages.front());
    element.traits = {AccessibilityTrait::updatesFrequently};
    element.frame = frame;
    return element;
}

std::vector<AccessibilityElement> UIView::accessibilityElements() const {
    std::vector<AccessibilityElement> elements;
    std::function<void(const UIView&)> walk = [&](const UIView& view) {
        auto element = view.defaultAccessibilityElement();
        const bool isElement = view.isAccessibilityElement.value_or(element.has_value());
        if (isElement) {
            if (!element) {
                element = AccessibilityElement{};
                element->frame = view.frame;
            }
            if (view.accessibilityLabel) element->label = *view.accessibilityLabel;
            if (!view.accessibilityHint.empty()) element->hint = view.accessibilityHint;
            for (auto trait : view.accessibilityTraits) element->add(trait);
            elements.push_back(*element);
            return;  // an element's subviews are not visited
        }
        for (const auto& child : view.m_subviews) walk(*child);
    };
    walk(*this);
    return CoreGraphics::inReadingOrder(std::move(elements));
}

}  // namespace UIKit
