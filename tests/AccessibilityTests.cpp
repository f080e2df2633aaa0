// What VoiceOver finds on views built by the rules of the platform, and the audit's checks, each
// shown a small fixture with one known fault.
#include <gtest/gtest.h>

#include <cstdio>

#include "audit/AuditChecks.h"
#include "drawing/Renderer.h"
#include "SwiftUI/View.h"
#include "TestPhone.h"
#include "UIKit/UIKit.h"

using namespace SwiftUI;
using CoreGraphics::AccessibilityTrait;

namespace {

using Traits = std::vector<AccessibilityTrait>;

struct Expected {
    std::string label;
    Traits traits;
    bool activates = false;  // has an area that takes a tap
};

std::vector<AccessibilityElement> elementsOf(const View& view, CGSize size = {300, 200}) {
    return CoreGraphics::inReadingOrder(layoutRoot(view, size, EnvironmentValues{}).accessibility);
}

std::string describe(const std::vector<AccessibilityElement>& elements) {
    std::string text;
    for (const auto& e : elements) text += "[" + e.spoken() + (e.activationFrame ? " (activates)" : "") + "] ";
    return text;
}

void expectElements(const std::vector<AccessibilityElement>& actual, const std::vector<Expected>& expected, const std::string& row) {
    ASSERT_EQ(actual.size(), expected.size()) << row << ": " << describe(actual);
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(actual[i].label, expected[i].label) << row << " element " << i;
        EXPECT_EQ(actual[i].traits, expected[i].traits) << row << " element " << i;
        EXPECT_EQ(actual[i].activationFrame.has_value(), expected[i].activates) << row << " element " << i;
    }
}

View text(const std::string& shown) { return TextVerbatim(shown).font(Font::body()); }

}  // namespace

// The platform's defaults and modifiers, row by row: a view, and what VoiceOver visits on it.
TEST(Accessibility, ViewsMakeTheElementsThePlatformMakes) {
    testing_support::TestPhone phone;
    struct Row {
        std::string name;
        View view;
        std::vector<Expected> expected;
    };
    const Traits staticText{AccessibilityTrait::staticText}, image{AccessibilityTrait::image}, link{AccessibilityTrait::link},
        button{AccessibilityTrait::button};
    const std::vector<Row> rows = {
        {"a text says what it shows", text("Hello"), {{"Hello", staticText}}},
        {"an empty text is nothing", TextVerbatim(""), {}},
        {"a picture says its name (no translation in the bundle)", Image("bg_photo"), {{"bg_photo", image}}},
        {"a decorative picture is nothing", ImageDecorative("bg_photo"), {}},
        {"colours are nothing", View(Color::black()).frame(40, 40), {}},
        {"a link is one element labelled from its content",
         Link("https://example.com", HStack(VerticalAlignment::center, 4, {Image("globe"), text("Site")})), {{"globe, Site", link, true}}},
        {"a link with nothing to say has no label", Link("https://example.com", View(Color::black()).frame(50, 50)), {{"", link, true}}},
        {"a button is one element labelled from its content", Button([] {}, text("Go")), {{"Go", button, true}}},
        {"a tap makes a view tappable, not a button", text("Tap").onTapGesture([] {}), {{"Tap", staticText, true}}},
        {"a label replaces what a picture says", Image("x_icon").accessibilityLabel("Close"), {{"Close", image}}},
        {"hidden views are nothing", VStack(HorizontalAlignment::center, 8, {text("a"), text("b")}).accessibilityHidden(true), {}},
        {"combine merges the children", HStack(VerticalAlignment::center, 8, {text("a"), text("b")}).accessibilityElement(AccessibilityChildBehavior::combine),
         {{"a, b", staticText}}},
        {"ignore makes an element of its own with what is given",
         HStack(VerticalAlignment::center, 8, {text("a"), text("b")}).accessibilityElement().accessibilityLabel("Both"), {{"Both", {}}}},
        {"a label on several elements combines them",
         HStack(VerticalAlignment::center, 8, {text("a"), Image("p")}).accessibilityLabel("Row"), {{"Row", {AccessibilityTrait::staticText, AccessibilityTrait::image}}}},
        {"traits are added", text("Title").accessibilityAddTraits({AccessibilityTrait::header}), {{"Title", {AccessibilityTrait::staticText, AccessibilityTrait::header}}}},
        // Rows from the top, each from leading to trailing: a grid is read row by row...
        {"reading order goes by rows",
         HStack(VerticalAlignment::center, 20, {VStack(HorizontalAlignment::center, 20, {text("A1"), text("A2")}),
                                                VStack(HorizontalAlignment::center, 20, {text("B1"), text("B2")})}),
         {{"A1", staticText}, {"B1", staticText}, {"A2", staticText}, {"B2", staticText}}},
        // ...unless its columns are containers, each read whole.
        {"a container is read whole",
         HStack(VerticalAlignment::center, 20,
                {VStack(HorizontalAlignment::center, 20, {text("A1"), text("A2")}).accessibilityElement(AccessibilityChildBehavior::contain),
                 VStack(HorizontalAlignment::center, 20, {text("B1"), text("B2")}).accessibilityElement(AccessibilityChildBehavior::contain)}),
         {{"A1", staticText}, {"A2", staticText}, {"B1", staticText}, {"B2", staticText}}},
    };
    for (const auto& row : rows) expectElements(elementsOf(row.view), row.expected, row.name);
}

TEST(Accessibility, ElementsTakeTheFramesOfWhatTheyStandFor) {
    testing_support::TestPhone phone;
    // A 100 by 50 button centred in 300 by 200; the hint and value are spoken after the label.
    auto elements = elementsOf(Button([] {}, text("Go").frame(100, 50)).accessibilityHint("Starts").accessibilityValue("3"));
    ASSERT_EQ(elements.size(), 1u);
    EXPECT_EQ(elements[0].frame, (CGRect{100, 75, 100, 50}));
    EXPECT_EQ(*elements[0].activationFrame, (CGRect{100, 75, 100, 50}));
    EXPECT_EQ(elements[0].spoken(), "Go, 3, button, Starts");
}

TEST(Accessibility, UIKitViewsSayWhatTheyShow) {
    auto root = std::make_shared<UIKit::UIView>();
    auto plain = std::make_shared<UIKit::UIView>();
    auto label = std::make_shared<UIKit::UILabel>();
    label->setText("Importing");
    auto spinner = std::make_shared<UIKit::UIActivityIndicatorView>(UIKit::UIActivityIndicatorView::Style::medium);
    auto renamed = std::make_shared<UIKit::UILabel>();
    renamed->setText("×");
    renamed->accessibilityLabel = "Close";
    root->addSubview(plain);
    plain->addSubview(spinner);
    plain->addSubview(label);
    plain->addSubview(renamed);
    spinner->frame = {100, 10, 20, 20};
    label->frame = {10, 50, 200, 20};
    renamed->frame = {10, 80, 20, 20};
    auto elements = root->accessibilityElements();
    ASSERT_EQ(elements.size(), 3u);
    EXPECT_EQ(elements[0].label, "In progress");
    EXPECT_EQ(elements[1].label, "Importing");
    EXPECT_EQ(elements[1].traits, Traits{AccessibilityTrait::staticText});
    EXPECT_EQ(elements[2].label, "Close");
}

// WCAG 2's formula, against ratios worked out by hand from it.
TEST(Audit, ContrastRatiosFollowTheFormula) {
    struct Row {
        CoreGraphics::Color a, b;
        double ratio;
    };
    const auto grey = [](int v) { return CoreGraphics::Color::gray(v / 255.0); };
    const std::vector<Row> rows = {
        {grey(0x77), CoreGraphics::Color::white(), 4.48},  // L = 0.1845: 1.05 / 0.2345
        {grey(0x76), CoreGraphics::Color::white(), 4.54},  // L = 0.1812: 1.05 / 0.2312
        {CoreGraphics::Color::black(), CoreGraphics::Color::white(), 21.00},
        {{1, 0, 0, 1}, CoreGraphics::Color::white(), 4.00},    // L = 0.2126
        {{0, 0, 1, 1}, CoreGraphics::Color::white(), 8.59},    // L = 0.0722
        {CoreGraphics::Color::white(), grey(0x77), 4.48},      // either way round
    };
    for (const auto& row : rows) {
        char shown[16];
        std::snprintf(shown, sizeof shown, "%.2f", device::contrastRatio(row.a, row.b));
        char expected[16];
        std::snprintf(expected, sizeof expected, "%.2f", row.ratio);
        EXPECT_STREQ(shown, expected) << row.a.hex() << " on " << row.b.hex();
    }
}

namespace {

// A fixture on a white screen, audited as the tool audits a surface.
std::vector<device::AuditFinding> audit(const View& content) {
    const CGSize size{300, 200};
    const View screen = ZStack(Alignment::center(), {View(Color::white()), content});
    const auto out = layoutRoot(screen, size, EnvironmentValues{});
    device::AuditSurface surface{"fixture", size, out.nodes, CoreGraphics::inReadingOrder(out.accessibility), std::nullopt};
    surface.largestTextNodes = layoutRoot(screen.dynamicTypeSize(CoreGraphics::kLargestDynamicTypeSize), size, EnvironmentValues{}).nodes;
    device::RenderOptions options;
    options.scale = 2;
    // No backdrop and no rendering mode: drawn as shown and as ink alone are alike.
    auto findings = device::auditSurface(surface, [&](const std::vector<RenderNode>& nodes, const CGRect& area, device::Drawing) {
        return device::renderArea(nodes, area, options);
    });
    EXPECT_TRUE(findings.ok()) << (findings.ok() ? "" : findings.error().localizedDescription);
    return findings.ok() ? *findings : std::vector<device::AuditFinding>{};
}

}  // namespace

// Each fixture has one fault; its check finds it, and no check finds anything else.
TEST(Audit, EachCheckFindsItsOwnFaultAndNothingElse) {
    testing_support::TestPhone phone;
    using device::AuditCheck;
    struct Row {
        std::string fault;
        View view;
        std::optional<AuditCheck> check;  // none: a fixture with no fault
        std::string measured;
    };
    const auto grey = [](int v) { return Color::gray(v / 255.0); };
    const auto styled = [](TextStyle style, Font::Weight weight) {
        Font font = Font::preferred(style);
        font.weight = weight;
        return font;
    };
    const std::vector<Row> rows = {
        {"no fault", VStack(HorizontalAlignment::center, 12, {text("Fine"), Button([] {}, text("OK").frame(100, 50))}), std::nullopt, ""},
        {"an unlabelled image button", Button([] {}, ImageDecorative("close").resizable().frame(60, 60)), AuditCheck::description, "no label"},
        {"a picture named by its file", Image("photo_1").resizable().frame(60, 60), AuditCheck::description, "\"photo_1\""},
        {"a 30 x 30 point link", Link("https://example.com", View(Color{0, 0.48, 1, 1}).frame(30, 30)).accessibilityLabel("Help"),
         AuditCheck::hitRegion, "30×30 pt"},
        {"grey text on white", text("Grey").foregroundColor(Color::gray(0x77 / 255.0)), AuditCheck::contrast, "4.48:1 (#777777 on #FFFFFF)"},
        {"a truncated label", text("A label far too long for its frame").frame(120, 30), AuditCheck::clippedText,
         "\"A label far too long for its frame\" cut with \"…\""},
        {"a text half outside its clip", text("Clip").position(0, 20).frame(100, 40).clipShape(RoundedRectangle{0}), AuditCheck::clippedText,
         "\"Clip\" cut by a clip"},
        {"a tap without a button trait", text("Retry").frame(200, 60).onTapGesture([] {}), AuditCheck::traits, "no button trait"},
        {"a fixed-size text", TextVerbatim("Fixed").font(Font::system(17)), AuditCheck::dynamicType, "17 pt, fixed"},
        {"a text that grows out of its frame", text("Grows").frame(FlexibleFrame{.maxWidth = 60, .maxHeight = 40}), AuditCheck::dynamicType,
         "53 pt cut with \"…\""},
        // Variations: the same checks on other fills, sizes and groupings.
        {"white text on a dark fill", ZStack(Alignment::center(), {View(Color::black()).frame(200, 60), text("Night").foregroundColor(Color::white())}),
         std::nullopt, ""},
        {"dark grey text on a dark fill", ZStack(Alignment::center(), {View(Color::black()).frame(200, 60), text("Night").foregroundColor(grey(0x59))}),
         AuditCheck::contrast, "3.00:1 (#595959 on #000000)"},
        // L = 0.09989: 0.14989 / 0.05 = 2.998, under 3 however it is rounded for show.
        {"large text just under 3:1", ZStack(Alignment::center(), {View(Color::black()).frame(200, 60),
                                                                    TextVerbatim("Night").font(Font::preferred(TextStyle::title3)).foregroundColor(grey(0x59))}),
         AuditCheck::contrast, "2.998:1 (#595959 on #000000)"},
        {"large bold text at 3:1", TextVerbatim("Bold").font(styled(TextStyle::subheadline, Font::Weight::bold)).foregroundColor(grey(0x94)), std::nullopt, ""},
        {"the same text not bold", TextVerbatim("Thin").font(Font::preferred(TextStyle::subheadline)).foregroundColor(grey(0x94)), AuditCheck::contrast,
         "3.03:1 (#949494 on #FFFFFF)"},
        // L = 0.18334: 1.05 / 0.23334 = 4.49986.
        {"text just under 4.5:1", text("Grey").foregroundColor(Color{0x77 / 255.0, 0x76 / 255.0, 0x7C / 255.0, 1}), AuditCheck::contrast,
         "4.4999:1 (#77767C on #FFFFFF)"},
        {"a 44 x 44 link", Link("https://example.com", View(Color{0, 0.48, 1, 1}).frame(44, 44)).accessibilityLabel("Help"), std::nullopt, ""},
        {"a hidden tappable view", text("Retry").frame(200, 60).onTapGesture([] {}).accessibilityHidden(true), std::nullopt, ""},
        {"a combined element taking a tap",
         HStack(VerticalAlignment::center, 8, {text("a"), text("b")}).accessibilityElement(AccessibilityChildBehavior::combine).frame(200, 60).onTapGesture([] {}),
         AuditCheck::traits, "no button trait"},
        {"a number is a label in words", text("2.5"), std::nullopt, ""},
    };
    for (const auto& row : rows) {
        const auto findings = audit(row.view);
        std::string all;
        for (const auto& f : findings) all += f.line() + "\n";
        if (!row.check) {
            EXPECT_TRUE(findings.empty()) << row.fault << ":\n" << all;
            continue;
        }
        EXPECT_EQ(findings.size(), 1u) << row.fault << ":\n" << all;
        if (findings.empty()) continue;
        EXPECT_EQ(findings[0].check, *row.check) << row.fault << ":\n" << all;
        EXPECT_EQ(findings[0].measured, row.measured) << row.fault;
    }
}
