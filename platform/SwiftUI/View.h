#pragma once
// Declarative views. Each view answers a tiny protocol: what size it wants for a proposed size,
// and where its parts go once its parent has placed it. Modifiers wrap one subject, stacks hold
// many, free builder functions give the declarative look:
//
//   ZStack(Alignment::center(), {Image("bg").resizable(), Text("1×").font(Font::system(22))})
//
// Layout follows the platform's rules: the parent proposes a size, the child chooses its own, the
// parent places it.
#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CoreGraphics/Accessibility.h"
#include "CoreGraphics/DynamicType.h"
#include "CoreGraphics/Geometry.h"
#include "CoreGraphics/RenderNode.h"
#include "CoreGraphics/Style.h"

namespace SwiftUI {

// Geometry, style and the node list come from below; views use them under their own names.
using CoreGraphics::AccessibilityElement;
using CoreGraphics::AccessibilityTrait;
using CoreGraphics::aligned;
using CoreGraphics::Alignment;
using CoreGraphics::CGPoint;
using CoreGraphics::CGRect;
using CoreGraphics::CGSize;
using CoreGraphics::DynamicTypeSize;
using CoreGraphics::TextStyle;
using CoreGraphics::ClipShape;
using CoreGraphics::Color;
using CoreGraphics::ContentMode;
using CoreGraphics::EdgeInsets;
using CoreGraphics::Font;
using CoreGraphics::HorizontalAlignment;
using CoreGraphics::infinity;
using CoreGraphics::ProposedSize;
using CoreGraphics::RenderNode;
using CoreGraphics::ResizingMode;
using CoreGraphics::RoundedCornerStyle;
using CoreGraphics::RoundedRectangle;
using CoreGraphics::VerticalAlignment;

class View;

class LayoutPass;

// Copied at every modifier that changes it, so what may be large is shared until it changes.
struct EnvironmentValues {
    std::optional<Font> font;
    Color foregroundColor = Color::black();
    std::optional<ClipShape> clip;  // the innermost clip
    // The clips around it, outermost first.
    std::shared_ptr<const std::vector<ClipShape>> enclosingClips;

    // Set while a layout pass runs: its caches, and which environment of the pass this is (equal
    // identities, equal values), so that a view measured twice alike is measured once.
    std::shared_ptr<LayoutPass> pass;
    uint64_t identity = 0;

    // Values that other frameworks add, by name.
    template <typename T>
    std::optional<T> value(const std::string& key) const {
        if (!m_values) return std::nullopt;
        auto it = m_values->find(key);
        if (it == m_values->end()) return std::nullopt;
        if (auto* v = std::any_cast<T>(&it->second)) return *v;
        return std::nullopt;
    }
    void setValue(const std::string& key, std::any value);
    void pushClip(const ClipShape& shape);  // the current clip, if any, becomes an enclosing one

private:
    std::shared_ptr<const std::map<std::string, std::any>> m_values;
};

enum class TaskPriority { inherited, userInitiated, utility, background };

// Why a view is drawn redacted, as the platform names the reasons: a set of them.
struct RedactionReasons {
    unsigned bits = 0;
    static RedactionReasons placeholder() { return {1}; }  // masked as a placeholder of the same size and shape
    static RedactionReasons privacy() { return {2}; }      // privacy-sensitive content hidden
    static RedactionReasons invalidated() { return {4}; }  // content shown while it is being brought up to date
    bool contains(RedactionReasons reason) const { return reason.bits != 0 && (bits & reason.bits) == reason.bits; }
    bool isEmpty() const { return bits == 0; }
    RedactionReasons operator|(RedactionReasons other) const { return {bits | other.bits}; }
    bool operator==(const RedactionReasons&) const = default;
};
// How opaque a placeholder's masks are, of the colour they take.
inline constexpr double kPlaceholderOpacity = 0.3;

struct TapTarget {
    CGRect frame;
    std::function<void()> action;
};

struct AppearanceTask {
    TaskPriority priority = TaskPriority::inherited;
    std::function<void()> action;
};

// What placing a view tree produces: the node list, and the handlers that the view host runs.
struct LayoutOutput {
    std::vector<RenderNode> nodes;
    std::vector<TapTarget> tapTargets;  // back to front
    std::vector<std::function<void()>> appearActions;
    std::vector<std::function<void()>> disappearActions;
    std::vector<AppearanceTask> appearanceTasks;
    // The accessibility elements in the order the views were placed (hosts put them in reading order).
    std::vector<AccessibilityElement> accessibility;
    int accessibilityContainers = 0;  // containers numbered so far
    // The preferences the placed views set, the first placed winning: a value set anywhere in the
    // tree (behind a background, inside a geometry reader) reaches the host.
    std::map<std::string, std::any> preferences;
};

// What an element's children become (`accessibilityElement(children:)`).
enum class AccessibilityChildBehavior { ignore, combine, contain };

class ViewNode : public std::enable_shared_from_this<ViewNode> {
public:
    virtual ~ViewNode() = default;
    // The size this view chooses when its parent proposes `proposal`.
    virtual CGSize sizeThatFits(ProposedSize proposal, const EnvironmentValues& environment) const = 0;
    // Puts the view's parts in `frame`, the size it chose for `proposal`; containers offer their
    // children what they were offered themselves, not the size they ended up with.
    virtual void place(const CGRect& frame, ProposedSize proposal, const EnvironmentValues& environment, LayoutOutput& out) const = 0;
    // Whether a pass keeps this view's sizes: worth it where measuring costs (stacks, text, custom
    // views), not for views that only ask their one child or answer at once.
    virtual bool remembersSizes() const { return true; }
    // An empty view takes no place and no spacing in a stack.
    virtual bool isEmpty() const { return false; }
    // Views that a stack lays out in this view's place (ForEach); none for ordinary views.
    virtual const std::vector<View>* expandedChildren() const { return nullptr; }
    // Values that a view passes up to its host (a widget's container background), as they are
    // in this environment.
    virtual std::optional<std::any> preference(const std::string& key, const EnvironmentValues& environment) const { return std::nullopt; }
};

struct FlexibleFrame {
    std::optional<double> minWidth, idealWidth, maxWidth;
    std::optional<double> minHeight, idealHeight, maxHeight;
    Alignment alignment = Alignment::center();
};

class View {
public:
    View();  // the empty view
    View(std::shared_ptr<const ViewNode> node) : m_node(std::move(node)) {}
    View(Color color);
    // A view of our own: a value with a `body()`; it may read the environment through
    // `bindEnvironment(const EnvironmentValues&)` before its body is built.
    template <typename T>
        requires requires(const T& t) { { t.body() } -> std::convertible_to<View>; }
    View(const T& custom);

    // Measured once per pass for each proposal and environment.
    CGSize sizeThatFits(ProposedSize proposal, const EnvironmentValues& environment) const;
    void place(const CGRect& frame, ProposedSize proposal, const EnvironmentValues& environment, LayoutOutput& out) const {
        m_node->place(frame, proposal, environment, out);
    }
    const ViewNode& node() const { return *m_node; }
    const std::shared_ptr<const ViewNode>& nodePointer() const { return m_node; }
    bool isEmpty() const { return m_node->isEmpty(); }
    std::optional<std::any> preference(const std::string& key, const EnvironmentValues& environment) const {
        return m_node->preference(key, environment);
    }

    // Modifiers.
    View frame(std::optional<double> width, std::optional<double> height, Alignment alignment = Alignment::center()) const;
    View frame(const FlexibleFrame& limits) const;
    View padding(EdgeInsets insets) const;
    View padding(double all) const { return padding(EdgeInsets{all, all, all, all}); }
    View background(const View& background, Alignment alignment = Alignment::center()) const;
    View foregroundColor(Color color) const;
    View font(Font font) const;
    View clipShape(RoundedRectangle shape) const;
    View ignoresSafeArea() const;
    View resizable(EdgeInsets capInsets = {}, ResizingMode mode = ResizingMode::stretch) const;
    View aspectRatio(std::optional<double> ratio, ContentMode mode) const;
    View position(double x, double y) const;
    View contentShapeRectangle() const;
    View onTapGesture(std::function<void()> action) const;
    View onAppear(std::function<void()> action) const;
    View onDisappear(std::function<void()> action) const;
    View task(TaskPriority priority, std::function<void()> action) const;
    View environment(const std::string& key, std::any value) const;
    View preference(const std::string& key, std::any value) const;
    // The URL a tap on the widget hands the host app where no Link takes the tap. One per widget:
    // with several, the platform leaves the result undefined (here the first in the tree wins).
    View widgetURL(const std::string& url) const;
    // The user's text size for this view and what is inside it.
    View dynamicTypeSize(DynamicTypeSize size) const;
    // Draws this view redacted for `reason` as well as for any reason around it; `unredacted()`
    // draws a part of it as it is, whatever the reasons around.
    View redacted(RedactionReasons reason) const;
    View unredacted() const;

    // Accessibility (SwiftUI/Accessibility.cpp). A modifier that describes one element applies to
    // the one element the view makes; a view that makes several is first combined into one, and
    // a view that makes none becomes one.
    View accessibilityLabel(const std::string& key) const;  // looked up in the main bundle's strings
    View accessibilityValue(const std::string& value) const;
    View accessibilityHint(const std::string& key) const;
    View accessibilityHidden(bool hidden) const;
    View accessibilityAddTraits(std::vector<AccessibilityTrait> traits) const;
    View accessibilityElement(AccessibilityChildBehavior children = AccessibilityChildBehavior::ignore) const;

private:
    std::shared_ptr<const ViewNode> m_node;
};

using AnyView = View;

// The preference `widgetURL(_:)` sets; the widget's host reads it.
inline const std::string kWidgetURLPreferenceKey = "widgetURL";

// The body a custom view built for an environment during the current pass; none outside a pass.
const View* cachedBody(const ViewNode& node, const EnvironmentValues& environment);
void keepBody(const ViewNode& node, const EnvironmentValues& environment, View body);

template <typename T>
class ComposedViewNode final : public ViewNode {
public:
    explicit ComposedViewNode(T value) : m_value(std::move(value)) {}
    CGSize sizeThatFits(ProposedSize proposal, const EnvironmentValues& environment) const override {
        return body(environment).sizeThatFits(proposal, environment);
    }
    void place(const CGRect& frame, ProposedSize proposal, const EnvironmentValues& environment, LayoutOutput& out) const override {
        body(environment).place(frame, proposal, environment, out);
    }
    std::optional<std::any> preference(const std::string& key, const EnvironmentValues& environment) const override {
        return body(environment).preference(key, environment);
    }

private:
    // The body follows the environment it is asked in; within a pass it is built once for each.
    View body(const EnvironmentValues& environment) const {
        if (const View* kept = cachedBody(*this, environment)) return *kept;
        T bound = m_value;
        if constexpr (requires(T& t) { t.bindEnvironment(environment); }) bound.bindEnvironment(environment);
        View built = bound.body();
        keepBody(*this, environment, built);
        return built;
    }
    T m_value;
};

template <typename T>
    requires requires(const T& t) { { t.body() } -> std::convertible_to<View>; }
View::View(const T& custom) : m_node(std::make_shared<ComposedViewNode<T>>(custom)) {}

// Builders.
View EmptyView();
View Text(const std::string& key);  // looked up in the main bundle's strings
View TextVerbatim(const std::string& text);
View Image(const std::string& name);  // from the main bundle; VoiceOver reads its name, looked up as a string key
View ImageDecorative(const std::string& name);  // the same picture, left out of the accessibility tree
View ZStack(Alignment alignment, std::vector<View> children);
View HStack(VerticalAlignment alignment, std::optional<double> spacing, std::vector<View> children);
View VStack(HorizontalAlignment alignment, std::optional<double> spacing, std::vector<View> children);
View ForEach(int begin, int end, const std::function<View(int)>& content);
View Link(const std::string& destination, const View& label);
View Button(std::function<void()> action, const View& label);
View GeometryReader(std::function<View(CGSize)> content);
View SymbolImage(const std::string& systemName, CGSize size);

// The reasons this environment draws redacted for (`\.redactionReasons`); empty when none.
RedactionReasons redactionReasons(const EnvironmentValues& environment);
// The environment value (a CoreGraphics::Color) the host sets to the primary foreground colour of the
// surface's colour scheme (black on light, white on dark): a picture's placeholder mask takes it,
// having no colour of its own. Black where it is not set.
inline constexpr const char* kPrimaryColorKey = "primaryColor";

// The user's text size as this environment has it: set on a view, else the system's setting.
DynamicTypeSize dynamicTypeSize(const EnvironmentValues& environment);
// The one element that stands for what `out` gained since `first`, made as a link or button is:
// its content's labels, the control's trait, `frame` to see and to activate.
void makeControlElement(LayoutOutput& out, size_t first, const CGRect& frame, AccessibilityTrait trait);

// True when `frame` lies wholly outside a clip in force: nothing there can be seen or tapped, so
// no node is made for it (a row of thousands of buttons keeps only those inside the widget).
bool outsideClips(const CGRect& frame, const EnvironmentValues& environment);

// Lays `view` out at `size`, as a host does with its root view, in a pass of its own.
LayoutOutput layoutRoot(const View& view, CGSize size, const EnvironmentValues& environment, CGPoint origin = {});
// The environment with a pass begun, for asking a view things (a preference) as layout will see it.
EnvironmentValues withLayoutPass(const EnvironmentValues& environment);
// A changed copy of `environment`: `change` is applied, and within a pass the copy has an identity
// of its own, the same each time `by` (with `salt`) derives it from the same environment.
EnvironmentValues derivedEnvironment(const EnvironmentValues& environment, const ViewNode& by,
                                     const std::function<void(EnvironmentValues&)>& change, const CGRect& salt = {});

}  // namespace SwiftUI
