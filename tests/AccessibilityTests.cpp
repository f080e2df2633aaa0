// What VoiceOver finds on views built by the rules of the platform, and the audit's checks, each
// shown a small fixture with one known fault.
#include <functional>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "audit/AuditChecks.h"
#include "audit/Baseline.h"
#include "audit/UnicodeScripts.h"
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
std::vector<device::AuditFinding> audit(const View& content, std::vector<device::IgnoredLink> ignoredLinks = {}) {
    const CGSize size{300, 200};
    const View screen = ZStack(Alignment::center(), {View(Color::white()), content});
    const auto out = layoutRoot(screen, size, EnvironmentValues{});
    device::AuditSurface surface{"fixture", size, out.nodes, CoreGraphics::inReadingOrder(out.accessibility), std::nullopt};
    surface.ignoredLinks = std::move(ignoredLinks);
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
        // White at 0.008 over black is 0.008 × 255 = 2.04, drawn #020202: L = (2 / 255) / 12.92 = 0.000607,
        // 0.050607 / 0.05 = 1.012. Nearly transparent is not covered: it is measured.
        {"near-invisible text on a dark fill",
         ZStack(Alignment::center(), {View(Color::black()).frame(200, 60), text("Ghost").foregroundColor(Color{1, 1, 1, 0.008})}), AuditCheck::contrast,
         "1.01:1 (#020202 on #000000)"},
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

// A link the system does not honour in its family is found where VoiceOver offers it, with the
// rule in words; a link elsewhere, or one the family honours, is no such finding. The 60-point
// link sits in the middle of the 300x200 fixture: x 120-180, y 70-130.
TEST(Audit, ALinkTheSystemIgnoresIsFoundWithItsRule) {
    const View link = Link("https://example.com", View(Color{0, 0.48, 1, 1}).frame(60, 60)).accessibilityLabel("Help");
    struct Row {
        const char* name;
        std::vector<device::IgnoredLink> ignored;
        size_t findings;
    };
    const device::IgnoredLink onIt{{120, 70, 60, 60}, "https://example.com", "the rule"};
    for (const auto& row : {Row{"ignored where it is", {onIt}, 1}, Row{"honoured", {}, 0},
                            Row{"another place ignored", {{{0, 0, 60, 60}, "https://example.com", "the rule"}}, 0}}) {
        const auto findings = audit(link, row.ignored);
        ASSERT_EQ(findings.size(), row.findings) << row.name;
        if (!row.findings) continue;
        EXPECT_EQ(findings[0].check, device::AuditCheck::ignoredLink) << row.name;
        EXPECT_EQ(findings[0].element, "Help") << row.name;
        EXPECT_EQ(findings[0].measured, "\"https://example.com\"") << row.name;
        EXPECT_EQ(findings[0].threshold, "the rule") << row.name;
    }
}

// Labels come from outside (a device's name is a button's label): one of any length is classified
// in one pass, never by a backtracking engine whose stack grows with it.
TEST(Audit, LabelsOfAnyLengthAreClassified) {
    testing_support::TestPhone phone;
    using device::AuditCheck;
    constexpr size_t kMegabyte = 1 << 20;
    const auto repeated = [&](const std::string& unit) {
        std::string text;
        while (text.size() + unit.size() <= kMegabyte) text += unit;
        return text;
    };
    struct Row {
        std::string what, label;
        std::optional<std::string> problem;  // none: a label in words
    };
    const std::vector<Row> rows = {
        {"an identifier", repeated("ab_") + "c", "labelled with an asset or file name"},
        {"a file name", repeated("x") + ".png", "labelled with an asset or file name"},
        {"a symbol's name", repeated("ab.") + "c", "labelled with a symbol's name alone"},
        {"words", repeated("a word "), std::nullopt},
        {"a long number", repeated("1.") + "5", std::nullopt},
    };
    for (const auto& row : rows) {
        const auto findings = audit(ImageDecorative("p").resizable().frame(60, 60).accessibilityElement().accessibilityLabel(row.label));
        std::vector<std::string> problems;
        for (const auto& f : findings)
            if (f.check == AuditCheck::description) problems.push_back(f.problem);
        EXPECT_EQ(problems, row.problem ? std::vector<std::string>{*row.problem} : std::vector<std::string>{}) << row.what;
    }
}

namespace {

// WCAG 2's contrast ratio of two sRGB colours given as 0xRRGGBB, worked from the definition here
// (relative luminance of the linearised channels), not from the tool.
double wcagRatio(unsigned a, unsigned b) {
    const auto luminance = [](unsigned rgb) {
        const auto channel = [](unsigned v) {
            const double c = v / 255.0;
            return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(rgb >> 16 & 0xFF) + 0.7152 * channel(rgb >> 8 & 0xFF) + 0.0722 * channel(rgb & 0xFF);
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Color rgb(unsigned v) { return {(v >> 16 & 0xFF) / 255.0, (v >> 8 & 0xFF) / 255.0, (v & 0xFF) / 255.0, 1}; }

// A screen of `size` showing `content` as it is (no backdrop added), audited in `language`.
std::vector<device::AuditFinding> auditScreen(const View& screen, CGSize size, const std::string& language = "en", bool drawnBySystem = false) {
    const auto out = layoutRoot(screen, size, EnvironmentValues{});
    device::AuditSurface surface{"fixture", size, out.nodes, CoreGraphics::inReadingOrder(out.accessibility), std::nullopt, language, drawnBySystem};
    device::RenderOptions options;
    options.scale = 2;
    auto findings = device::auditSurface(surface, [&](const std::vector<RenderNode>& nodes, const CGRect& area, device::Drawing) {
        return device::renderArea(nodes, area, options);
    });
    EXPECT_TRUE(findings.ok()) << (findings.ok() ? "" : findings.error().localizedDescription);
    return findings.ok() ? *findings : std::vector<device::AuditFinding>{};
}

std::vector<device::AuditFinding> only(const std::vector<device::AuditFinding>& findings, device::AuditCheck check) {
    std::vector<device::AuditFinding> chosen;
    for (const auto& f : findings)
        if (f.check == check) chosen.push_back(f);
    return chosen;
}

std::string lines(const std::vector<device::AuditFinding>& findings) {
    std::string all;
    for (const auto& f : findings) all += f.line() + "\n";
    return all;
}

}  // namespace

// White 16 pt text that runs past the screen's bottom, as the view finder's label does on a short
// screen: the background is the colour behind it, never what lies beyond the screen or a blend at
// its edge; and the text is cut by that edge.
TEST(Audit, TextPastTheScreensEdgeIsMeasuredAgainstWhatIsBehindIt) {
    testing_support::TestPhone phone;
    using device::AuditCheck;
    const CGSize size{200, 100};
    struct Row {
        unsigned background;
        bool finding;  // ordinary text needs 4.5:1
    };
    // From the formula: 4.48:1 on #777777, 4.54:1 on #767676, 21:1 on black.
    const std::vector<Row> rows = {{0x777777, true}, {0x767676, false}, {0x000000, false}};
    for (const auto& row : rows) {
        const View screen = ZStack(Alignment::topLeading(),
                                   {View(rgb(row.background)), TextVerbatim("Unlock").font(Font::system(16)).foregroundColor(Color::white())
                                                                   .frame(120, 24).position(100, 96)});
        const auto findings = auditScreen(screen, size);
        char expected[64];
        std::snprintf(expected, sizeof expected, "%.2f:1 (#FFFFFF on #%06X)", wcagRatio(0xFFFFFF, row.background), row.background);
        const auto contrast = only(findings, AuditCheck::contrast);
        EXPECT_EQ(contrast.size(), row.finding ? 1u : 0u) << expected << "\n" << lines(findings);
        if (row.finding && !contrast.empty()) EXPECT_EQ(contrast[0].measured, expected);
        const auto cut = only(findings, AuditCheck::clippedText);
        ASSERT_EQ(cut.size(), 1u) << lines(findings);
        EXPECT_EQ(cut[0].measured, "\"Unlock\" cut by the screen's edge");
    }
    // Wholly on the screen, the same text is not cut.
    const View inside = ZStack(Alignment::topLeading(), {View(Color::black()), TextVerbatim("Unlock").font(Font::system(16)).foregroundColor(Color::white())
                                                                                 .frame(120, 24).position(100, 50)});
    EXPECT_TRUE(only(auditScreen(inside, size), AuditCheck::clippedText).empty());
}

// A text partly hidden by an opaque view drawn after it is not shown whole, as one cut by a clip or
// the screen's edge is not; the finding says what covers it. What shows through, what lies beneath
// and what covers only the line's empty room under the letters hide nothing.
TEST(Audit, TextUnderAnOpaqueViewDrawnOverItIsCut) {
    testing_support::TestPhone phone;
    using device::AuditCheck;
    struct Row {
        std::string what;
        Color cover;
        bool drawnAfter;
        CGRect coverFrame;
        std::optional<std::string> measured;  // none: no finding
    };
    // The text's frame is (40, 38, 120×24); "Unlock" has no descender, so its ink ends above y = 60.
    const std::vector<Row> rows = {
        {"an opaque view over its first letters", rgb(0xFF0000), true, {40, 0, 60, 100},
         "\"Unlock\" covered by a view drawn over it: a #FF0000 view (40, 0, 60×100)"},
        {"a translucent view over it", Color{1, 0, 0, 0.5}, true, {40, 0, 60, 100}, std::nullopt},
        {"an opaque view beneath it", rgb(0xFF0000), false, {40, 0, 60, 100}, std::nullopt},
        {"an opaque view over the room under its letters", rgb(0xFF0000), true, {0, 60, 200, 40}, std::nullopt},
    };
    for (const auto& row : rows) {
        const View text = TextVerbatim("Unlock").font(Font::system(16)).foregroundColor(Color::white()).frame(120, 24).position(100, 50);
        const View cover = View(row.cover).frame(row.coverFrame.width, row.coverFrame.height)
                               .position(row.coverFrame.x + row.coverFrame.width / 2, row.coverFrame.y + row.coverFrame.height / 2);
        const View screen = ZStack(Alignment::topLeading(), row.drawnAfter ? std::vector<View>{View(Color::black()), text, cover}
                                                                           : std::vector<View>{View(Color::black()), cover, text});
        const auto findings = auditScreen(screen, {200, 100});
        const auto cut = only(findings, AuditCheck::clippedText);
        EXPECT_EQ(cut.size(), row.measured ? 1u : 0u) << row.what << "\n" << lines(findings);
        if (row.measured && cut.size() == 1) EXPECT_EQ(cut[0].measured, *row.measured) << row.what;
    }
}

// Two interactive elements drawn at one place, links or buttons: the one beneath is no contrast or
// text-size fault (its text is not seen at all) but an element a finger cannot reach, named with the
// one on top.
TEST(Audit, ACoveredElementIsItsOwnFinding) {
    testing_support::TestPhone phone;
    using device::AuditCheck;
    const auto content = [](const std::string& label) {
        return ZStack(Alignment::center(), {View(rgb(0x1E3A5E)), TextVerbatim(label).font(Font::system(22)).foregroundColor(Color::white())}).frame(58, 58);
    };
    struct Row {
        std::string kind;
        std::function<View(const std::string&)> face;
    };
    const std::vector<Row> rows = {
        {"links", [&](const std::string& label) { return View(Link("app://" + label, content(label))); }},
        {"buttons", [&](const std::string& label) { return View(Button([] {}, content(label))); }},
    };
    for (const auto& row : rows) {
        const View screen = ZStack(Alignment::center(), {View(Color::black()), row.face("Below"), row.face("Above")});
        const auto findings = auditScreen(screen, {72, 72});
        EXPECT_TRUE(only(findings, AuditCheck::contrast).empty()) << row.kind << "\n" << lines(findings);
        const auto covered = only(findings, AuditCheck::covered);
        ASSERT_EQ(covered.size(), 1u) << row.kind << "\n" << lines(findings);
        EXPECT_EQ(covered[0].element, "Below") << row.kind;
        EXPECT_EQ(covered[0].measured.rfind("under \"Above\"", 0), 0u) << row.kind << ": " << covered[0].measured;
        // How the hidden text would be drawn is no finding of its own: only the one on top has a
        // fixed size that a reader sees, and the one beneath is not reported again as cut by it.
        const auto fixedSize = only(findings, AuditCheck::dynamicType);
        ASSERT_EQ(fixedSize.size(), 1u) << row.kind << "\n" << lines(findings);
        EXPECT_EQ(fixedSize[0].element, "Above") << row.kind;
        for (const auto& f : only(findings, AuditCheck::clippedText)) EXPECT_NE(f.element, "Below") << row.kind << "\n" << lines(findings);
        // Three at one place: a finger gets the last drawn, the one each of the other two is under.
        const View three = ZStack(Alignment::center(), {View(Color::black()), row.face("Bottom"), row.face("Middle"), row.face("Top")});
        const auto stacked = only(auditScreen(three, {72, 72}), AuditCheck::covered);
        ASSERT_EQ(stacked.size(), 2u) << row.kind << "\n" << lines(stacked);
        for (const auto& f : stacked) EXPECT_EQ(f.measured.rfind("under \"Top\"", 0), 0u) << row.kind << ": " << f.element << " " << f.measured;
        // Side by side, neither covers the other.
        const View apart = ZStack(Alignment::center(), {View(Color::black()), HStack(VerticalAlignment::center, 8, {row.face("A"), row.face("B")})});
        EXPECT_TRUE(only(auditScreen(apart, {140, 72}), AuditCheck::covered).empty()) << row.kind;
    }
}

// The covered element's text is left out of the largest text size's check by which node it is, not
// by its words: the element on top saying the same words is seen, and still found cut when it grows
// out of its frame.
TEST(Audit, ACoveredTextHidesNoSameWordsOnTop) {
    testing_support::TestPhone phone;
    using device::AuditCheck;
    // "Go" in the body style fits 58 points at the default size and not at the largest.
    const auto face = [](const std::string& words) { return View(Button([] {}, text(words).frame(58, 58).background(Color::white()))); };
    struct Row {
        std::string what;
        View view;
    };
    const std::vector<Row> rows = {
        {"alone", face("Go")},
        {"over another saying other words", ZStack(Alignment::center(), {face("Stop"), face("Go")})},
        {"over another saying the same words", ZStack(Alignment::center(), {face("Go"), face("Go")})},
    };
    for (const auto& row : rows) {
        const auto findings = audit(row.view);
        const auto grown = only(findings, AuditCheck::dynamicType);
        ASSERT_EQ(grown.size(), 1u) << row.what << "\n" << lines(findings);
        EXPECT_EQ(grown[0].element, "Go") << row.what;
        EXPECT_NE(grown[0].problem.find("largest"), std::string::npos) << row.what << "\n" << lines(findings);
    }
}

// A shown text in a script the surface's language is not written in: a key left untranslated. The
// scripts are Unicode's Script property: on an English surface a letter of any script but Latin is
// foreign; on a Chinese one kana and Hangul are, whatever else the text holds, and Latin letters only
// when they make words of a sentence, not a lone name, brand or unit.
TEST(Audit, TextInAnotherScriptThanTheLanguageIsFound) {
    testing_support::TestPhone phone;
    struct Row {
        std::string language, text;
        std::optional<std::string> script;  // the foreign script named; none: no finding
    };
    const std::vector<Row> rows = {
        {"en", "解锁以启动澄屿相机", "Han"},
        {"en", "مرحبا بالعالم", "Arabic"},
        {"en", "שלום עולם", "Hebrew"},
        {"en", "Καλημέρα", "Greek"},
        {"en", "สวัสดีครับ", "Thai"},
        {"en", "नमस्ते दुनिया", "Devanagari"},
        {"en", "Привет", "Cyrillic"},
        {"en", "안녕하세요", "Hangul"},
        {"en", "こんにちは", "Hiragana"},
        {"en", "ካሜራ", "another script"},  // Ethiopic: a script the check does not name is still not Latin
        {"en", "Unlock to start", std::nullopt},
        {"en", "Café naïve Ærø 1×", std::nullopt},  // Latin letters beyond ASCII; "×" is Common
        {"en", "2.5 × 10 — “ok” 📷", std::nullopt},
        {"zh-Hans", "解锁以启动澄屿相机", std::nullopt},
        {"zh-Hans", "正在导入 RAW 照片…", std::nullopt},  // a Latin word among Chinese is usual
        {"zh-Hans", "Importing RAW photo…", "Latin words"},
        {"zh-Hans", "Tap to retry", "Latin words"},
        {"zh-Hans", "RAW", std::nullopt},
        {"zh-Hans", "iPhone", std::nullopt},
        {"zh-Hans", "HEIF", std::nullopt},
        {"zh-Hans", "1×", std::nullopt},  // no letters: nothing to say
        {"zh-Hans", "カメラを開く", "Katakana"},    // Japanese with one Han character
        {"zh-Hans", "美 대통령 방한", "Hangul"},     // a Korean headline with one Han character
        {"zh-Hans", "Привет 相机", "Cyrillic"},
    };
    for (const auto& row : rows) {
        const View screen = ZStack(Alignment::center(), {View(Color::black()), TextVerbatim(row.text).font(Font::body()).foregroundColor(Color::white())});
        const auto findings = only(auditScreen(screen, {300, 100}, row.language), device::AuditCheck::language);
        EXPECT_EQ(findings.size(), row.script ? 1u : 0u) << row.language << " " << row.text << "\n" << lines(findings);
        if (row.script && findings.size() == 1)
            EXPECT_EQ(findings[0].measured, "\"" + row.text + "\" in " + *row.script + ", the surface in " + row.language) << row.text;
    }
}

// Bytes that are not UTF-8 make no character of the bytes after them: a lead byte followed by
// ASCII is one bad byte and the ASCII letters still read as Latin (Unicode's well-formed sequences:
// a lead byte wants continuation bytes, 10xxxxxx, after it).
TEST(Audit, BadBytesTakeNoLettersWithThem) {
    using device::Script;
    struct Row {
        std::string what, text;
        std::vector<Script> scripts;
    };
    const std::vector<Row> rows = {
        {"a three-byte lead before two ASCII letters", "\xE4" "AB", {Script::latin}},
        {"a two-byte lead before an ASCII letter", "\xD0" "A", {Script::latin}},
        {"a four-byte lead before Han", "\xF0" "\xE8\xA7\xA3", {Script::han}},
        {"a lone continuation byte", "\x80" "A", {Script::latin}},
        {"a sequence cut at the end", "A\xE8\xA7", {Script::latin}},
        {"well formed", "A\xE8\xA7\xA3", {Script::latin, Script::han}},
    };
    for (const auto& row : rows) EXPECT_EQ(device::scriptsOfText(row.text), row.scripts) << row.what;
}

// The advice fits the element: a picture that fills the surface under other elements is a
// background; one drawn over them (hiding them) or a small one is content that needs words. "Fills"
// is measured on what can be seen of the surface (its clips and rounded corners), to within the one
// pixel its edge blends: the audit draws 2 pixels a point, so half a point short of an edge still
// fills, a whole point does not.
TEST(Audit, ABackgroundPictureIsAdvisedAsDecoration) {
    testing_support::TestPhone phone;
    using device::AuditCheck;
    const View go = Link("app://go", TextVerbatim("Go").font(Font::body()).frame(80, 50));
    const std::string decoration = "decoration: hide it from VoiceOver, or label it", words = "a label in words, not a picture's name";
    struct Row {
        std::string what;
        View screen;
        std::string advice;
    };
    const std::vector<Row> rows = {
        {"a full picture beneath a link", ZStack(Alignment::center(), {Image("bg_image1").resizable(), go}), decoration},
        {"a full picture drawn over a link", ZStack(Alignment::center(), {go, Image("bg_image1").resizable()}), words},
        {"a small picture", ZStack(Alignment::center(), {View(Color::black()), Image("photo_1").resizable().frame(60, 60)}), words},
        {"a picture half a point short of the trailing edge",
         ZStack(Alignment::topLeading(), {Image("bg_image1").resizable().frame(199.5, 100), go.position(100, 50)}), decoration},
        {"a picture a point short of the trailing edge",
         ZStack(Alignment::topLeading(), {Image("bg_image1").resizable().frame(199, 100), go.position(100, 50)}), words},
        {"a picture over 92% of the surface, a band left bare",
         ZStack(Alignment::topLeading(), {Image("bg_image1").resizable().frame(200, 92), go.position(100, 50)}), words},
        {"a picture that fills a rounded clip, the screen around it bare",
         ZStack(Alignment::center(), {Image("bg_image1").resizable(), go}).frame(160, 80).clipShape(RoundedRectangle{16}), decoration},
        {"a full picture in a surface with rounded corners",
         ZStack(Alignment::center(), {Image("bg_image1").resizable(), go}).clipShape(RoundedRectangle{20}), decoration},
        {"a picture more rounded than its surface, corners left bare",
         ZStack(Alignment::center(), {Image("bg_image1").resizable().clipShape(RoundedRectangle{30}), go}).clipShape(RoundedRectangle{10}), words},
    };
    for (const auto& row : rows) {
        const auto found = only(auditScreen(row.screen, {200, 100}), AuditCheck::description);
        ASSERT_EQ(found.size(), 1u) << row.what << "\n" << lines(found);
        EXPECT_EQ(found[0].threshold, row.advice) << row.what;
    }
}

// A picture scaled to fit its frame leaves bands its own pixels do not cover; one scaled to fill
// covers it. The widget's background picture is 1014 × 474, wider than a 200 × 100 surface
// (2.14 : 1 against 2 : 1), so fitted it leaves about 3 points bare above and below.
TEST(Audit, ABackgroundPictureFittedToItsFrameLeavesItBare) {
    testing_support::TestPhone phone("Quorvel_WidgetExtension");
    using device::AuditCheck;
    struct Row {
        CoreGraphics::ContentMode mode;
        std::string advice;
    };
    const std::vector<Row> rows = {{CoreGraphics::ContentMode::fill, "decoration: hide it from VoiceOver, or label it"},
                                   {CoreGraphics::ContentMode::fit, "a label in words, not a picture's name"}};
    for (const auto& row : rows) {
        const View screen = ZStack(Alignment::center(), {Image("bg_image1").resizable().aspectRatio(std::nullopt, row.mode),
                                                         Link("app://go", TextVerbatim("Go").font(Font::body()).frame(80, 50))});
        const CGSize size{200, 100};
        const auto out = layoutRoot(screen, size, EnvironmentValues{});
        device::AuditSurface surface{"fixture", size, out.nodes, CoreGraphics::inReadingOrder(out.accessibility), std::nullopt};
        device::RenderOptions options;
        options.scale = 2;
        options.bundlePath = std::string(QUORVEL_BIN_DIR) + "/Quorvel_WidgetExtension.bundle";
        const auto findings = device::auditSurface(surface, [&](const std::vector<RenderNode>& nodes, const CGRect& area, device::Drawing) {
            return device::renderArea(nodes, area, options);
        });
        ASSERT_TRUE(findings.ok()) << findings.error().localizedDescription;
        const auto found = only(*findings, AuditCheck::description);
        ASSERT_EQ(found.size(), 1u) << lines(*findings);
        EXPECT_EQ(found[0].threshold, row.advice) << lines(found);
    }
}

// What the system draws from the extension's words (Control Center's control) is not the
// extension's fault: no finding on how it is drawn; its words are still checked.
TEST(Audit, WhatTheSystemDrawsIsNotChecked) {
    testing_support::TestPhone phone;
    const View control = ZStack(Alignment::center(), {View(Color::black()), Button([] {}, TextVerbatim("Open camera").font(Font::system(12)).foregroundColor(
                                                                                                  Color::gray(0.3)))});
    const auto drawnByExtension = auditScreen(control, {120, 100});
    EXPECT_FALSE(only(drawnByExtension, device::AuditCheck::dynamicType).empty()) << lines(drawnByExtension);
    EXPECT_FALSE(only(drawnByExtension, device::AuditCheck::contrast).empty()) << lines(drawnByExtension);
    const auto drawnBySystem = auditScreen(control, {120, 100}, "en", true);
    EXPECT_TRUE(drawnBySystem.empty()) << lines(drawnBySystem);
    // Words of a sentence in Latin letters on a Chinese surface: a title left untranslated.
    const auto untranslated = auditScreen(control, {120, 100}, "zh-Hans", true);
    EXPECT_EQ(only(untranslated, device::AuditCheck::language).size(), 1u) << lines(untranslated);
}

// The words the system speaks itself follow the user's language: the traits' names after a label
// and an activity indicator's own label.
TEST(Accessibility, TheSystemsWordsFollowTheLanguage) {
    testing_support::TestPhone phone;
    AccessibilityElement link;
    link.label = "1×";
    link.traits = {AccessibilityTrait::link};
    AccessibilityElement picture;
    picture.label = "相机";
    picture.traits = {AccessibilityTrait::image, AccessibilityTrait::button};
    struct Row {
        std::string language, link, picture, busy;
    };
    const std::vector<Row> rows = {
        {"en", "1×, link", "相机, button, image", "In progress"},
        {"zh-Hans", "1×, 链接", "相机, 按钮, 图像", "进行中"},
        {"zh-Hans-CN", "1×, 链接", "相机, 按钮, 图像", "进行中"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(link.spoken(row.language), row.link) << row.language;
        EXPECT_EQ(picture.spoken(row.language), row.picture) << row.language;
        Foundation::ProcessInfo::processInfo().preferredLanguages = {row.language};
        auto root = std::make_shared<UIKit::UIView>();
        auto spinner = std::make_shared<UIKit::UIActivityIndicatorView>(UIKit::UIActivityIndicatorView::Style::medium);
        spinner->frame = {10, 10, 20, 20};
        root->addSubview(spinner);
        const auto elements = root->accessibilityElements();
        ASSERT_EQ(elements.size(), 1u);
        EXPECT_EQ(elements[0].label, row.busy) << row.language;
    }
    Foundation::ProcessInfo::processInfo().preferredLanguages = {"en"};
}

// A baseline accepts a finding at its measure: one that has got worse is new again; entries for
// the surfaces audited that match nothing are stale.
TEST(Audit, TheBaselineKeepsTheMeasure) {
    using device::AuditCheck;
    const auto entry = [](AuditCheck check, const std::string& measured) { return device::BaselineEntry{"s", check, "e", "p", measured}; };
    const auto found = [](AuditCheck check, const std::string& measured) { return device::AuditFinding{"s", check, "e", {}, "p", measured, ""}; };
    struct Row {
        std::string what;
        device::BaselineEntry accepted;
        device::AuditFinding now;
        bool isNew;
    };
    const std::vector<Row> rows = {
        {"the same contrast", entry(AuditCheck::contrast, "4.40:1 (#777777 on #FFFFFF)"), found(AuditCheck::contrast, "4.40:1 (#777777 on #FFFFFF)"), false},
        {"a contrast that dropped", entry(AuditCheck::contrast, "4.40:1 (#777777 on #FFFFFF)"), found(AuditCheck::contrast, "1.10:1 (#F2F2F2 on #FFFFFF)"), true},
        {"a contrast that rose", entry(AuditCheck::contrast, "1.10:1 (#F2F2F2 on #FFFFFF)"), found(AuditCheck::contrast, "4.40:1 (#777777 on #FFFFFF)"), false},
        {"a tap area that shrank", entry(AuditCheck::hitRegion, "40×40 pt"), found(AuditCheck::hitRegion, "30×40 pt"), true},
        {"a tap area that grew", entry(AuditCheck::hitRegion, "30×30 pt"), found(AuditCheck::hitRegion, "40×40 pt"), false},
        // Each side is compared, the longer one too: a finger has less room either way.
        {"a tap area whose longer height shrank", entry(AuditCheck::hitRegion, "44×60 pt"), found(AuditCheck::hitRegion, "44×50 pt"), true},
        {"a tap area whose longer width shrank", entry(AuditCheck::hitRegion, "60×44 pt"), found(AuditCheck::hitRegion, "50×44 pt"), true},
        {"a tap area turned on its side", entry(AuditCheck::hitRegion, "30×40 pt"), found(AuditCheck::hitRegion, "40×30 pt"), true},
        {"a tap area that grew one way only", entry(AuditCheck::hitRegion, "30×40 pt"), found(AuditCheck::hitRegion, "30×43 pt"), false},
        {"the same tap area", entry(AuditCheck::hitRegion, "30×40 pt"), found(AuditCheck::hitRegion, "30×40 pt"), false},
        {"an entry written without its measure", entry(AuditCheck::contrast, ""), found(AuditCheck::contrast, "1.10:1 (#F2F2F2 on #FFFFFF)"), false},
        {"another check's measure", entry(AuditCheck::dynamicType, "22 pt, fixed"), found(AuditCheck::dynamicType, "17 pt, fixed"), false},
    };
    for (const auto& row : rows) {
        const device::AuditVerdicts verdicts(device::AuditBaseline{{row.accepted}});
        EXPECT_EQ(verdicts.isNew(row.now), row.isNew) << row.what;
    }
    const device::AuditVerdicts verdicts(device::AuditBaseline{{entry(AuditCheck::contrast, ""), device::BaselineEntry{"s", AuditCheck::traits, "gone", "p", ""},
                                                                device::BaselineEntry{"not audited", AuditCheck::traits, "e", "p", ""}}});
    device::AuditedSurface surface;
    surface.name = "s";
    surface.findings = {found(AuditCheck::contrast, "1.10:1")};
    const auto stale = verdicts.stale({surface});
    ASSERT_EQ(stale.size(), 1u);
    EXPECT_EQ(stale[0].element, "gone");
}

// Large text, as the contrast rule counts it: 18 points at any weight, or 14 points bold or heavier.
TEST(AuditChecks, LargeTextStartsAtEighteenPointsOrFourteenBold) {
    using Font = CoreGraphics::Font;
    const struct {
        double size;
        Font::Weight weight;
        bool large;
    } rows[] = {
        {18, Font::Weight::regular, true},    {17.9, Font::Weight::regular, false}, {18, Font::Weight::light, true},
        {14, Font::Weight::bold, true},       {13.9, Font::Weight::bold, false},    {14, Font::Weight::heavy, true},
        {14, Font::Weight::semibold, false},  {17, Font::Weight::semibold, false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(device::isLargeText(Font::system(row.size, row.weight)), row.large) << row.size << " pt, weight " << int(row.weight);
}
