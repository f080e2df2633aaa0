// What the system opens for a tap on a widget, one table row per rule: the family, the point, and
// what opens (`opened`, the user activity, `ignoredLink`). The points and the answers come from the
// layout numbers of the widget views and the platform's rules, not from a run: on a 390x844
// screen the small widget is 158x158 points and the medium 338x158; the medium layout with the
// default list ["1"] centres two 64-point buttons 16 apart (x 97-161 and 177-241, y 47-111); the
// small layout centres 60-point buttons 12 apart (x 13-73 and 85-145; one row at y 49-109, two
// rows at y 13-73 and 85-145); the Lock Screen's main-lens button is 58 points in a 72-point
// circle (x and y 7-65).
#include <gtest/gtest.h>

#include <optional>

#include "CoreGraphics/RenderNode.h"
#include "Foundation/PropertyList.h"
#include "SwiftUI/View.h"
#include "TestPhone.h"
#include "phone/WidgetTaps.h"
#include "Widgets.h"
#include "WidgetKit/WidgetBundle.h"
#include "WidgetKit/WidgetTap.h"

using Foundation::PlistArray;
using Foundation::PlistValue;
using testing_support::served;
using testing_support::TestPhone;
using WidgetKit::WidgetFamily;

namespace {

namespace Protocol = ExtensionKit::Protocol;

std::string lensURL(int code) { return "quorvelapp://widget_open?device=" + std::to_string(code); }

// The widget as the system drew it from the extension's answer to a render request.
WidgetKit::DrawnWidget drawnByTheExtension(const std::string& kind, const std::string& family) {
    const auto json = served(WidgetKit::handleWidgetRequest(quorvel::Quorvel_WidgetBundle().body(), Protocol::RenderRequest{kind, family}));
    const auto answer = Protocol::decode<Protocol::RenderAnswer>(json);
    EXPECT_TRUE(answer.ok()) << json.dump();
    if (!answer) return {};
    return {answer->kind, *WidgetKit::familyFromName(answer->family), {answer->surface.width, answer->surface.height},
            CoreGraphics::nodesFromJSON(answer->surface.nodes), answer->widgetURL};
}

// A test view of our own: one 60-point Link in the middle, and a widgetURL set on a child deep in
// a stack (the platform reads it from anywhere in the view) when `whole` names one.
struct LinkInTheMiddle {
    std::optional<std::string> whole;
    SwiftUI::View body() const {
        SwiftUI::View link = SwiftUI::Link("test://link", SwiftUI::TextVerbatim("L").frame(60, 60));
        SwiftUI::View marked = whole ? SwiftUI::View(SwiftUI::Color::black()).widgetURL(*whole) : SwiftUI::View(SwiftUI::Color::black());
        return SwiftUI::ZStack(SwiftUI::Alignment::center(), {SwiftUI::VStack(SwiftUI::HorizontalAlignment::center, 0, {marked}), link});
    }
};

WidgetKit::DrawnWidget drawnTestView(WidgetFamily family, std::optional<std::string> whole) {
    const CoreGraphics::CGSize size = family == WidgetFamily::systemSmall ? CoreGraphics::CGSize{158, 158} : CoreGraphics::CGSize{338, 158};
    const SwiftUI::View content(LinkInTheMiddle{whole});
    const auto rendered = WidgetKit::renderWidget(content, family, size);
    return {"TestWidget", family, size, CoreGraphics::nodesFromJSON(rendered.surface.nodes), rendered.widgetURL};
}

enum class Widget { homeDefault, homeFourLabels, mainLens, mainLensTwice, frontLens, testView, testViewWithURL };

struct Row {
    const char* name;
    Widget widget;
    WidgetFamily family;
    CoreGraphics::CGPoint at;
    std::optional<std::string> opened;
    std::optional<std::string> activityKind;  // the widget's kind in the activity's user info; none: no activity
    std::optional<std::string> ignoredLink;
    WidgetKit::TapTarget target = WidgetKit::TapTarget::widget;
    const char* error = nullptr;  // a part of the error expected instead
};

class WidgetTapTest : public ::testing::Test {
protected:
    TestPhone phone{"Quorvel_WidgetExtension"};

    WidgetKit::DrawnWidget draw(const Row& row) {
        const std::string family = WidgetKit::familyName(row.family);
        switch (row.widget) {
        case Widget::homeDefault: (void)phone.suite()->removeObjectForKey("kWidget_devices"); return drawnByTheExtension("Quorvel_Widget", family);
        case Widget::homeFourLabels:
            phone.set("kWidget_devices", PlistValue(PlistArray{PlistValue("0.5"), PlistValue("1"), PlistValue("2"), PlistValue("3")}));
            return drawnByTheExtension("Quorvel_Widget", family);
        case Widget::mainLens: (void)phone.suite()->removeObjectForKey("kWidget_devices"); return drawnByTheExtension("Quorvel_LockScreenWidgetFor1x", family);
        case Widget::mainLensTwice:
            phone.set("kWidget_devices", PlistValue(PlistArray{PlistValue("1"), PlistValue("2"), PlistValue("1")}));
            return drawnByTheExtension("Quorvel_LockScreenWidgetFor1x", family);
        case Widget::frontLens: return drawnByTheExtension("Quorvel_LockScreenWidgetForQuickStart", family);
        case Widget::testView: return drawnTestView(row.family, std::nullopt);
        case Widget::testViewWithURL: return drawnTestView(row.family, "test://whole");
        }
        return {};
    }
};

using Target = WidgetKit::TapTarget;
constexpr auto small = WidgetFamily::systemSmall, medium = WidgetFamily::systemMedium, circular = WidgetFamily::accessoryCircular;

const Row kRows[] = {
    // Small: one tap target; its buttons' own URLs are not what opens.
    {"small, on the 1× button, no widgetURL: the app launched, the button ignored", Widget::homeDefault, small, {43, 79}, std::nullopt, "Quorvel_Widget", lensURL(0)},
    {"small, on the front-camera button", Widget::homeDefault, small, {115, 79}, std::nullopt, "Quorvel_Widget", lensURL(99)},
    {"small with four labels, on the bottom-left button (device 3)", Widget::homeFourLabels, small, {43, 115}, std::nullopt, "Quorvel_Widget", lensURL(3)},
    {"small, on the background", Widget::homeDefault, small, {5, 5}, std::nullopt, "Quorvel_Widget", std::nullopt},
    {"small with a widgetURL, on its Link: the widgetURL, the Link ignored", Widget::testViewWithURL, small, {79, 79}, "test://whole", std::nullopt, "test://link"},
    {"small with a widgetURL, off its Link", Widget::testViewWithURL, small, {10, 150}, "test://whole", std::nullopt, std::nullopt},
    // Medium: the Link under the finger, else the widgetURL, else the app.
    {"medium, on the 1× button", Widget::homeDefault, medium, {129, 79}, lensURL(0), std::nullopt, std::nullopt, Target::link},
    {"medium, on the front-camera button", Widget::homeDefault, medium, {209, 79}, lensURL(99), std::nullopt, std::nullopt, Target::link},
    {"medium, between the buttons, no widgetURL: the app launched", Widget::homeDefault, medium, {169, 79}, std::nullopt, "Quorvel_Widget", std::nullopt},
    {"medium, in a corner", Widget::homeDefault, medium, {3, 3}, std::nullopt, "Quorvel_Widget", std::nullopt},
    {"medium with a widgetURL, on its Link: the Link", Widget::testViewWithURL, medium, {169, 79}, "test://link", std::nullopt, std::nullopt, Target::link},
    {"medium with a widgetURL, off its Link: the widgetURL", Widget::testViewWithURL, medium, {20, 20}, "test://whole", std::nullopt, std::nullopt},
    {"medium without a widgetURL, off its Link: the app", Widget::testView, medium, {20, 20}, std::nullopt, "TestWidget", std::nullopt},
    // Lock Screen: Links honoured, as assumed.
    {"Lock Screen main lens, on its button", Widget::mainLens, circular, {36, 36}, lensURL(0), std::nullopt, std::nullopt, Target::link},
    {"Lock Screen main lens, on the ring outside its button", Widget::mainLens, circular, {3, 36}, std::nullopt, "Quorvel_LockScreenWidgetFor1x", std::nullopt},
    {"Lock Screen main lens twice: the topmost button (device 2)", Widget::mainLensTwice, circular, {36, 36}, lensURL(2), std::nullopt, std::nullopt, Target::link},
    {"Lock Screen front lens, a Link filling the widget", Widget::frontLens, circular, {2, 36}, lensURL(99), std::nullopt, std::nullopt, Target::link},
    // Outside the frame: no widget was tapped.
    {"medium, right of its frame", Widget::homeDefault, medium, {339, 79}, {}, {}, {}, Target::widget, "338x158"},
    {"small, above its frame", Widget::homeDefault, small, {79, -0.5}, {}, {}, {}, Target::widget, "158x158"},
    {"Lock Screen, below its frame", Widget::mainLens, circular, {36, 73}, {}, {}, {}, Target::widget, "72x72"},
    {"small, a hair right of its frame: the point told in full", Widget::homeDefault, small, {158.0000001, 5}, {}, {}, {}, Target::widget, "(158.0000001, 5)"},
};

}  // namespace

TEST_F(WidgetTapTest, EachRuleOpensWhatThePlatformOpens) {
    for (const auto& row : kRows) {
        const auto widget = draw(row);
        const auto tap = WidgetKit::whatATapOpens(widget, row.at);
        if (row.error) {
            ASSERT_FALSE(tap.ok()) << row.name;
            EXPECT_NE(tap.error().localizedDescription.find(row.error), std::string::npos) << row.name << ": " << tap.error().localizedDescription;
            continue;
        }
        ASSERT_TRUE(tap.ok()) << row.name << ": " << tap.error().localizedDescription;
        EXPECT_EQ(tap->opened, row.opened) << row.name;
        EXPECT_EQ(tap->ignoredLink, row.ignoredLink) << row.name;
        EXPECT_EQ(tap->target, row.target) << row.name;
        EXPECT_FALSE(tap->rule.empty()) << row.name;
        ASSERT_EQ(tap->activity.has_value(), row.activityKind.has_value()) << row.name;
        if (!row.activityKind) continue;
        // The activity names the widget's kind and family, and is handed only when no URL is.
        EXPECT_EQ(tap->activity->userInfo.at(WidgetKit::kWidgetUserInfoKind), *row.activityKind) << row.name;
        EXPECT_EQ(tap->activity->userInfo.at(WidgetKit::kWidgetUserInfoFamily), WidgetKit::familyName(row.family)) << row.name;
    }
}

TEST_F(WidgetTapTest, TheRuleInWordsNamesTheFamilysRule) {
    struct Case { WidgetFamily family; bool honours; const char* says; };
    for (const auto& c : {Case{small, false, "one tap target"}, Case{medium, true, "a URL of its own"}, Case{WidgetFamily::systemLarge, true, "a URL of its own"},
                          Case{circular, true, "assumed"}, Case{WidgetFamily::accessoryRectangular, true, "assumed"}}) {
        EXPECT_EQ(WidgetKit::familyHonoursLinks(c.family), c.honours) << WidgetKit::familyName(c.family);
        EXPECT_NE(WidgetKit::linkRuleInWords(c.family).find(c.says), std::string::npos) << WidgetKit::linkRuleInWords(c.family);
    }
}

// The regions a map of the widget draws: each Link topmost first, then the whole widget, each
// opening what a tap there opens.
TEST_F(WidgetTapTest, TapRegionsAreTheLinksTopmostFirstThenTheWholeWidget) {
    struct Case { const char* name; Widget widget; WidgetFamily family; std::vector<std::optional<std::string>> ignored; };
    for (const auto& c : {Case{"small: every button ignored", Widget::homeDefault, small, {lensURL(99), lensURL(0), std::nullopt}},
                          Case{"medium: every button honoured", Widget::homeDefault, medium, {std::nullopt, std::nullopt, std::nullopt}}}) {
        const Row row{c.name, c.widget, c.family, {}, {}, {}, {}};
        const auto widget = draw(row);
        const auto regions = WidgetKit::tapRegions(widget);
        ASSERT_EQ(regions.size(), c.ignored.size()) << c.name;
        for (size_t i = 0; i < regions.size(); ++i) {
            EXPECT_EQ(regions[i].tap.ignoredLink, c.ignored[i]) << c.name << " region " << i;
            const CoreGraphics::CGPoint middle{regions[i].frame.midX(), regions[i].frame.midY()};
            if (i + 1 < regions.size()) EXPECT_EQ(regions[i].tap.opened, WidgetKit::whatATapOpens(widget, middle)->opened) << c.name;
        }
        EXPECT_EQ(regions.back().frame, (CoreGraphics::CGRect{0, 0, widget.size.width, widget.size.height})) << c.name;
        EXPECT_TRUE(regions.back().tap.activity.has_value()) << c.name;
    }
}

namespace {

// A custom view whose body holds the marked view.
struct Holding {
    SwiftUI::View inner;
    SwiftUI::View body() const { return inner; }
};

}  // namespace

// A widgetURL set anywhere in the view reaches the system: one row per view that holds other views.
TEST(WidgetURLTest, EveryViewThatHoldsViewsPassesTheWidgetURLUp) {
    using namespace SwiftUI;
    const View marked = View(Color::black()).widgetURL("test://whole");
    const View plain = Color::white();
    struct Case { const char* name; View view; };
    const Case cases[] = {
        {"the view itself", marked},
        {"behind a view, as its background", plain.background(marked)},
        {"in front of a background", marked.background(plain)},
        {"in a fixed frame", marked.frame(40, 40)},
        {"in a flexible frame", marked.frame(FlexibleFrame{.maxWidth = 100})},
        {"padded", marked.padding(4)},
        {"coloured", marked.foregroundColor(Color::white())},
        {"with a font", marked.font(Font::system(12))},
        {"clipped", marked.clipShape(RoundedRectangle{8})},
        {"with an aspect ratio", marked.aspectRatio(1, ContentMode::fit)},
        {"positioned", marked.position(20, 20)},
        {"with a tap gesture", marked.onTapGesture([] {})},
        {"with an appear action", marked.onAppear([] {})},
        {"with an environment value", marked.environment("someKey", 1)},
        {"with another preference", marked.preference("otherKey", 1)},
        {"with an accessibility label", marked.accessibilityLabel("x")},
        {"as an accessibility element", marked.accessibilityElement(AccessibilityChildBehavior::combine)},
        {"second in a ZStack", ZStack(Alignment::center(), {plain, marked})},
        {"second in an HStack", HStack(VerticalAlignment::center, 0, {plain, marked})},
        {"second in a VStack", VStack(HorizontalAlignment::center, 0, {plain, marked})},
        {"in a ForEach", ForEach(0, 2, [&](int i) { return i == 1 ? marked : plain; })},
        {"in a Link's label", Link("test://link", marked)},
        {"in a Button's label", Button([] {}, marked)},
        {"in a GeometryReader", GeometryReader([&](CGSize) { return marked; })},
        {"in a custom view's body", View(Holding{marked})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WidgetKit::renderWidget(c.view, medium, {338, 158}).widgetURL, "test://whole") << c.name;
    EXPECT_EQ(WidgetKit::renderWidget(plain.background(plain), medium, {338, 158}).widgetURL, std::nullopt) << "no widgetURL anywhere";
}

// The extension hands the system its widgetURL in its answer to a render request, under the
// protocol's name `widgetURL`; a view that sets none sends no such field.
TEST(WidgetURLTest, TheExtensionSendsItsWidgetURLInItsRenderAnswer) {
    struct Case { const char* name; std::optional<std::string> url; };
    for (const auto& c : {Case{"a widgetURL behind a background", "test://whole"}, Case{"no widgetURL", std::nullopt}}) {
        const auto url = c.url;
        WidgetKit::WidgetConfiguration widget{"URLWidget", "URL", "", {medium}, [url](WidgetKit::TimelineRequest, const WidgetKit::TimelineProviderContext&) {
                                                  const SwiftUI::View plain = SwiftUI::Color::white();
                                                  const SwiftUI::View marked = url ? SwiftUI::View(SwiftUI::Color::black()).widgetURL(*url) : plain;
                                                  return WidgetKit::ArchivedTimeline{{nlohmann::json{{"date", 0}}}, std::nullopt, {[=] { return plain.background(marked); }}};
                                              }};
        const auto json = served(WidgetKit::handleWidgetRequest({widget}, Protocol::RenderRequest{"URLWidget", "systemMedium"}));
        EXPECT_EQ(json.contains("widgetURL"), url.has_value()) << c.name << ": " << json.dump().substr(0, 200);
        if (url) EXPECT_EQ(json.value("widgetURL", ""), *url) << c.name;
        const auto answer = Protocol::decode<Protocol::RenderAnswer>(json);
        ASSERT_TRUE(answer.ok()) << c.name;
        EXPECT_EQ(answer->widgetURL, url) << c.name;
    }
}

// A widgetURL the system cannot hand on is no widgetURL: the host app is launched instead.
TEST(WidgetURLTest, OnlyAnAbsoluteNavigableWidgetURLIsOpened) {
    struct Case { const char* url; bool opened; };
    for (const auto& c : {Case{"test://whole", true}, Case{"https://example.com/a", true}, Case{"", false}, Case{"relative/path", false},
                          Case{"javascript:alert(1)", false}, Case{"JavaScript:alert(1)", false}, Case{"data:text/html,<b>x</b>", false},
                          Case{"test://a\nb", false}}) {
        const WidgetKit::DrawnWidget widget{"TestWidget", medium, {338, 158}, {}, std::string(c.url)};
        const auto tap = WidgetKit::whatATapOpens(widget, {10, 10});
        ASSERT_TRUE(tap.ok()) << c.url;
        EXPECT_EQ(tap->opened.has_value(), c.opened) << c.url;
        EXPECT_EQ(tap->activity.has_value(), !c.opened) << c.url;
    }
}

// Whether a link is tappable is the system's word: a value the extension wrote into its own
// elements is dropped, and only a region the system ignores marks its element.
TEST(IgnoredLinkTest, TheExtensionsOwnIgnoredLinkIsDropped) {
    const nlohmann::json frame = {{"x", 0}, {"y", 0}, {"width", 10}, {"height", 10}};
    const nlohmann::json elements = nlohmann::json::array({{{"label", "a"}, {"activationFrame", frame}, {"ignoredLink", "evil://"}}});
    const std::vector<WidgetKit::TapRegion> honoured = {{{0, 0, 10, 10}, {}}};
    EXPECT_FALSE(device::markIgnoredLinks(elements, honoured)[0].contains("ignoredLink"));
    WidgetKit::WidgetTap ignored;
    ignored.ignoredLink = "test://link";
    EXPECT_EQ(device::markIgnoredLinks(elements, {{{0, 0, 10, 10}, ignored}})[0].value("ignoredLink", ""), "test://link");
}
