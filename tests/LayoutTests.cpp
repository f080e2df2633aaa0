// Layout rules as tables: a view tree, the size offered to it, and the frames its colours get.
#include <gtest/gtest.h>

#include "CoreText/TextLayout.h"
#include "SwiftUI/View.h"

using namespace SwiftUI;

namespace {

struct LayoutCase {
    const char* name;
    std::function<View()> tree;
    CGSize size;
    // Each entry is x, y, width, height in the root's coordinates, and backgrounds come before
    // what they sit behind.
    std::vector<CGRect> expected;  // frames of the colour nodes, back to front
};

// Lays the tree out from the root under an empty environment and keeps only the colour nodes, in
// output order, so text and other nodes never shift the expected indices.
std::vector<CGRect> colourFrames(const View& view, CGSize size) {
    std::vector<CGRect> frames;
    for (const auto& node : layoutRoot(view, size, EnvironmentValues{}).nodes)
        if (node.type == RenderNode::Type::color) frames.push_back(node.frame);
    return frames;
}

// A bare colour takes whatever it is offered (see the flexible-child case), so a fixed frame is
// what makes it a rigid w by h box.
View box(double w, double h) { return View(Color::black()).frame(w, h); }

// The size check is an ASSERT so that a short result stops the case before the loop indexes past
// either vector; each coordinate is compared within 1e-6 and tagged with the case name and index.
void expectFrames(const LayoutCase& c) {
    auto frames = colourFrames(c.tree(), c.size);
    ASSERT_EQ(frames.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_NEAR(frames[i].x, c.expected[i].x, 1e-6) << c.name << " #" << i;
        EXPECT_NEAR(frames[i].y, c.expected[i].y, 1e-6) << c.name << " #" << i;
        EXPECT_NEAR(frames[i].width, c.expected[i].width, 1e-6) << c.name << " #" << i;
        EXPECT_NEAR(frames[i].height, c.expected[i].height, 1e-6) << c.name << " #" << i;
    }
}

}  // namespace

// Centre case: the row is 20 + 10 + 30 = 60 wide and 20 tall, so in 100 x 50 it starts at (20,
// 15), and the 10-high box sits at y 15 + (20 - 10) / 2 = 20. Spacing nullopt gives 20 + 8 + 10 =
// 38, so the column starts at y 31 and its second box at 31 + 20 + 8 = 59. The empty-children row
// is 20 + 10 + 20 = 50 wide, so EmptyView and the zero-length ForEach add neither width nor
// spacing. The z-stack is 60 x 40, with its origin at (20, 30).
TEST(Layout, Stacks) {
    const LayoutCase cases[] = {
        {"hstack centres its row and aligns children on the centre line",
         [] { return HStack(VerticalAlignment::center, 10, {box(20, 20), box(30, 10)}); }, {100, 50},
         {{20, 15, 20, 20}, {50, 20, 30, 10}}},
        {"hstack top alignment", [] { return HStack(VerticalAlignment::top, 0, {box(20, 20), box(30, 10)}); }, {100, 50},
         {{25, 15, 20, 20}, {45, 15, 30, 10}}},
        {"vstack default spacing is 8", [] { return VStack(HorizontalAlignment::center, std::nullopt, {box(20, 20), box(40, 10)}); },
         {100, 100}, {{40, 31, 20, 20}, {30, 59, 40, 10}}},
        {"vstack leading alignment", [] { return VStack(HorizontalAlignment::leading, 0, {box(20, 20), box(40, 10)}); }, {100, 100},
         {{30, 35, 20, 20}, {30, 55, 40, 10}}},
        {"flexible child takes what rigid ones leave",
         [] { return HStack(VerticalAlignment::center, 0, {View(Color::white()), box(30, 10)}); }, {100, 50},
         {{0, 0, 70, 50}, {70, 20, 30, 10}}},
        {"empty children take no spacing",
         [] { return HStack(VerticalAlignment::center, 10, {box(20, 20), EmptyView(), ForEach(0, 0, [](int) { return box(5, 5); }), box(20, 20)}); },
         {100, 50}, {{25, 15, 20, 20}, {55, 15, 20, 20}}},
        {"ForEach children join the row",
         [] { return HStack(VerticalAlignment::center, 5, {ForEach(0, 3, [](int) { return box(10, 10); })}); }, {100, 50},
         {{30, 20, 10, 10}, {45, 20, 10, 10}, {60, 20, 10, 10}}},
        {"zstack sizes to its largest child and centres the rest",
         [] { return ZStack(Alignment::center(), {box(60, 20), box(20, 40)}); }, {100, 100}, {{20, 40, 60, 20}, {40, 30, 20, 40}}},
    };
    // Cases run in order and a failing assertion inside expectFrames stops only that case's
    // checks, not the loop.
    for (const auto& c : cases) expectFrames(c);
}

// Padding is read as top, leading, bottom, trailing: {5, 10, 15, 20} leaves 100 - 10 - 20 = 70 by
// 50 - 5 - 15 = 30 at (10, 5). Aspect ratio 2 fits 100 x 50 at y 25 and fills 200 x 100 at x -50.
// The frame with minWidth 120 is centred in 100, so x is -10. The 150-wide child keeps its width
// under maxWidth infinity and is centred at x -25, with its background matching it.
TEST(Layout, FramesPaddingAndAspectRatio) {
    const LayoutCase cases[] = {
        {"fixed frame centres a smaller child", [] { return box(20, 20).frame(60, 60); }, {100, 100}, {{40, 40, 20, 20}}},
        {"fixed frame leading-top alignment", [] { return box(20, 20).frame(60, 60, Alignment::topLeading()); }, {100, 100},
         {{20, 20, 20, 20}}},
        {"max width infinity takes the offered width",
         [] { return box(20, 20).frame(FlexibleFrame{.maxWidth = infinity}).background(View(Color::white())); }, {100, 50},
         {{0, 15, 100, 20}, {40, 15, 20, 20}}},
        {"max width infinity does not shrink a wider child",
         [] { return box(150, 20).frame(FlexibleFrame{.maxWidth = infinity}).background(View(Color::white())); }, {100, 50},
         {{-25, 15, 150, 20}, {-25, 15, 150, 20}}},
        {"min width lifts a smaller proposal",
         [] { return View(Color::black()).frame(FlexibleFrame{.minWidth = 120}); }, {100, 50}, {{-10, 0, 120, 50}}},
        {"padding insets the child", [] { return View(Color::black()).padding(EdgeInsets{5, 10, 15, 20}); }, {100, 50},
         {{10, 5, 70, 30}}},
        {"negative padding lets the child bleed out",
         [] { return View(Color::black()).padding(EdgeInsets{0, -20, 0, -20}); }, {100, 50}, {{-20, 0, 140, 50}}},
        {"aspect ratio fit", [] { return View(Color::black()).aspectRatio(2.0, ContentMode::fit); }, {100, 100}, {{0, 25, 100, 50}}},
        {"aspect ratio fill", [] { return View(Color::black()).aspectRatio(2.0, ContentMode::fill); }, {100, 100},
         {{-50, 0, 200, 100}}},
        {"clip keeps the frame and rounds a colour that fills it",
         [] { return box(58, 58).clipShape(RoundedRectangle{29, RoundedCornerStyle::continuous}); }, {100, 100},
         {{21, 21, 58, 58}}},
        {"position puts the centre on the point", [] { return box(20, 10).position(30, 40); }, {100, 100}, {{20, 35, 20, 10}}},
    };
    // Frames are checked with the same helper, so these cases share its back-to-front ordering
    // rule.
    for (const auto& c : cases) expectFrames(c);
}

// The clip does not alter geometry; it shows up as a corner radius of 29 (half of 58) and a clip
// record flagged continuous on the one colour node.
TEST(Layout, ClipShapeMarksTheClippedColour) {
    auto out = layoutRoot(box(58, 58).clipShape(RoundedRectangle{29, RoundedCornerStyle::continuous}), {100, 100}, {});
    ASSERT_EQ(out.nodes.size(), 1u);
    ASSERT_TRUE(out.nodes[0].cornerRadius.has_value());
    EXPECT_EQ(*out.nodes[0].cornerRadius, 29);
    ASSERT_TRUE(out.nodes[0].clip.has_value());
    EXPECT_TRUE(out.nodes[0].clip->continuous);
}

// The inner circle keeps its own 40-wide clip, and the outer square becomes an enclosing clip
// whose frame is the 30 x 30 frame centred in 100, so x is (100 - 30) / 2 = 35. The JSON round
// trip checks that enclosing clips survive serialisation.
TEST(Layout, AClipInsideAClipKeepsBoth) {
    // A 40-point circle whose clip sits inside a 30 x 30 square clip: both cut what is drawn.
    auto tree = ZStack(Alignment::center(), {box(40, 40).clipShape(RoundedRectangle{20, RoundedCornerStyle::circular})})
                    .frame(30, 30)
                    .clipShape(RoundedRectangle{0, RoundedCornerStyle::continuous});
    auto out = layoutRoot(tree, {100, 100}, {});
    ASSERT_EQ(out.nodes.size(), 1u);
    const auto& node = out.nodes[0];
    ASSERT_TRUE(node.clip.has_value());
    EXPECT_EQ(node.clip->frame.width, 40);
    ASSERT_EQ(node.enclosingClips.size(), 1u);
    EXPECT_EQ(node.enclosingClips[0].frame.width, 30);
    EXPECT_EQ(node.enclosingClips[0].frame.x, 35);
    auto back = RenderNode::fromJSON(node.toJSON());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->enclosingClips.size(), 1u);
}

// Bounds are loose, since the measured width of the word depends on the platform font; the wrapped
// case only needs more than two lines' height inside the 100-point cap.
TEST(Layout, TextIsMeasuredAndWrapsWithinAnOfferedWidth) {
    auto font = Font::system(16, Font::Weight::medium);
    auto one = layoutRoot(TextVerbatim("Importing").font(font), {300, 100}, {}).nodes;
    ASSERT_EQ(one.size(), 1u);
    EXPECT_GT(one[0].frame.width, 40);
    EXPECT_LT(one[0].frame.width, 120);
    EXPECT_GT(one[0].frame.height, 15);
    auto longText = std::string(40, 'W');
    auto wrapped = layoutRoot(TextVerbatim(longText).font(font).frame(FlexibleFrame{.maxWidth = 100}), {300, 300}, {}).nodes;
    ASSERT_EQ(wrapped.size(), 1u);
    EXPECT_LE(wrapped[0].frame.width, 100);
    EXPECT_GT(wrapped[0].frame.height, 2 * one[0].frame.height);
}

// Each proposal must yield a size inside its bounds and a positive height; the nullopt height
// stands for any height and is checked against 1e9.
TEST(Layout, LongLabelsWrapWithoutHyphensAndEndInAnEllipsisWhereTheyDoNotFit) {
    EnvironmentValues environment;
    environment.font = Font::system(22, Font::Weight::bold);
    const View label = Text("superlongcameralabelthatneverends");
    struct Case { const char* name; ProposedSize proposal; double maxWidth, maxHeight; };
    const Case cases[] = {
        {"a face 58 points square", {58.0, 58.0}, 58, 58},
        {"room for one line", {58.0, 40.0}, 58, 40},
        {"any height", {58.0, std::nullopt}, 58, 1e9},
    };
    for (const auto& c : cases) {
        const CGSize size = label.sizeThatFits(c.proposal, environment);
        EXPECT_LE(size.width, c.maxWidth) << c.name;
        EXPECT_LE(size.height, c.maxHeight) << c.name;
        EXPECT_GT(size.height, 0) << c.name;
    }
    // Broken between characters, the lines hold exactly the label's letters: nothing is added.
    CoreText::TextStyle style;
    style.font = Font::system(22, Font::Weight::bold);
    style.width = 58;
    auto shown = CoreText::shownText("superlongcameralabelthatneverends", style);
    EXPECT_GT(shown.lines.size(), 2u);
    std::string letters;
    for (const auto& line : shown.lines) letters += line;
    EXPECT_EQ(letters, "superlongcameralabelthatneverends");
    EXPECT_FALSE(shown.truncated);
    // Cut at the face's height, the last line shown ends in the ellipsis.
    style.height = 58;
    shown = CoreText::shownText("superlongcameralabelthatneverends", style);
    EXPECT_TRUE(shown.truncated);
    ASSERT_FALSE(shown.lines.empty());
    EXPECT_TRUE(shown.lines.back().ends_with("\u2026"));
    EXPECT_LE(shown.size.height, 58);
}

namespace {

// A view of our own that shows the name it finds in its environment, and passes it up.
struct NameLabel {
    // Starts as "none" and is overwritten by bindEnvironment, which falls back to "none" when the
    // environment has no string under "name".
    std::string name = "none";
    void bindEnvironment(const EnvironmentValues& environment) { name = environment.value<std::string>("name").value_or("none"); }
    // The text and the "seen" preference both come from the bound name, so a test can read either
    // to learn which environment the body saw.
    View body() const { return TextVerbatim(name).preference("seen", name); }
};

// Collects the strings of text nodes in output order, ignoring every other node type.
std::vector<std::string> shownTexts(const LayoutOutput& out) {
    std::vector<std::string> texts;
    for (const auto& node : out.nodes)
        if (node.type == RenderNode::Type::text) texts.push_back(node.text);
    return texts;
}

// A leaf that takes what it is offered and counts how often it is measured, for each offer.
class CountingLeaf final : public ViewNode {
public:
    // The map is owned by the test and must outlive the layout pass, because the leaf keeps only a
    // pointer to it.
    explicit CountingLeaf(std::map<std::pair<double, double>, int>* counts) : m_counts(counts) {}
    CGSize sizeThatFits(ProposedSize p, const EnvironmentValues&) const override {
        // The key stores a nil offer dimension as -1, so an offer of nil width and 400 height is
        // counted under (-1, 400).
        ++(*m_counts)[{p.width.value_or(-1), p.height.value_or(-1)}];
        // Each axis takes its offer capped at 10, or 10 when nil, so the leaf is never wider or
        // taller than 10 points.
        return {std::min(p.width.value_or(10), 10.0), std::min(p.height.value_or(10), 10.0)};
    }
    // Drawing nothing keeps the leaf out of the output, so only measuring is counted.
    void place(const CGRect&, ProposedSize, const EnvironmentValues&, LayoutOutput&) const override {}

private:
    std::map<std::pair<double, double>, int>* m_counts;
};

// Odd depths wrap in an HStack and even depths in a VStack, each pairing the deeper tree with a
// flexible white colour, so the axes alternate; depth 0 returns the leaf itself.
View nested(int depth, const View& leaf) {
    if (depth == 0) return leaf;
    std::vector<View> children = {nested(depth - 1, leaf), View(Color::white())};
    return depth % 2 ? HStack(VerticalAlignment::center, 0, children) : VStack(HorizontalAlignment::center, 0, children);
}

}  // namespace

// The same NameLabel value is placed twice, and each copy must bind the environment it is placed
// under rather than share one bound name.
TEST(Layout, ACustomViewFollowsTheEnvironmentItIsIn) {
    const View label = View(NameLabel{});
    // The same view value twice, under two environments: each body sees its own.
    auto out = layoutRoot(VStack(HorizontalAlignment::center, 0,
                                 {label.environment("name", std::string("A")), label.environment("name", std::string("B"))}),
                          {200, 200}, {});
    EXPECT_EQ(shownTexts(out), (std::vector<std::string>{"A", "B"}));
    // A preference asked before any layout is built with the environment it is asked in.
    EnvironmentValues outside;
    // Without layout, preference builds the body under the environment passed in, and an
    // environment modifier on the view itself overrides an empty outer one.
    outside.setValue("name", std::string("C"));
    auto seen = label.preference("seen", outside);
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(std::any_cast<std::string>(*seen), "C");
    seen = label.environment("name", std::string("D")).preference("seen", EnvironmentValues{});
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(std::any_cast<std::string>(*seen), "D");
}

// The overflowing row is 60 + 10 + 0 + 10 + 60 = 140 wide, so it starts at x -20; the white gets
// the zero width left over and sits at x 50, and the last box sits at x 60. The background is
// offered the box's 30 x 20 at (35, 15), and its -5 side padding widens it to 40 starting at x 30.
TEST(Layout, ContainersOfferChildrenWhatTheyWereOffered) {
    // A z-stack made wider than its offer by one child still offers the others what it was offered.
    const LayoutCase cases[] = {
        {"zstack with a child wider than the offer", [] { return ZStack(Alignment::center(), {View(Color::white()), box(150, 10)}); },
         {100, 50}, {{0, 0, 100, 50}, {-25, 20, 150, 10}}},
        {"overflowing row keeps its children's sizes",
         [] { return HStack(VerticalAlignment::center, 10, {box(60, 10), View(Color::white()), box(60, 10)}); }, {100, 50},
         {{-20, 20, 60, 10}, {50, 0, 0, 50}, {60, 20, 60, 10}}},
        {"a background is offered the size of what it is behind",
         [] { return box(30, 20).background(View(Color::white()).padding(EdgeInsets{0, -5, 0, -5})); }, {100, 50},
         {{30, 15, 40, 20}, {35, 15, 30, 20}}},
    };
    for (const auto& c : cases) expectFrames(c);
}

// The row is 40 * 3 + 2 * 10 = 140 wide, centred in the 50 frame at x -45, so the boxes span -45
// to -5, 5 to 45 and 55 to 95, and only the middle one meets the 0 to 50 clip.
TEST(Layout, NothingIsMadeForWhatAClipCutsAwayEntirely) {
    // Three 40-point boxes in a row clipped to a 50-point square: the middle one shows, the outer
    // two lie wholly outside the clip.
    auto row = HStack(VerticalAlignment::center, 10, {box(40, 40), box(40, 40), box(40, 40)})
                   .frame(50, 50)
                   .clipShape(RoundedRectangle{0, RoundedCornerStyle::continuous});
    auto frames = colourFrames(row, {50, 50});
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], (CGRect{5, 5, 40, 40}));
    // Touching the clip from inside is inside.
    auto edge = colourFrames(box(50, 50).frame(50, 50).clipShape(RoundedRectangle{}), {50, 50});
    EXPECT_EQ(edge.size(), 1u);
}

// Each entry in counts is one distinct offer, so any count above 1 means the same offer was
// measured twice in one pass. For depth 2 the total bound is 3 * 3 * 2 = 18.
TEST(Layout, EachViewIsMeasuredOnceForEachOfferInAPass) {
    for (int depth : {2, 4, 8}) {
        std::map<std::pair<double, double>, int> counts;
        layoutRoot(nested(depth, View(std::make_shared<CountingLeaf>(&counts))), {400, 400}, {});
        int total = 0;
        for (const auto& [offer, times] : counts) {
            EXPECT_EQ(times, 1) << "depth " << depth << " offer " << offer.first << "x" << offer.second;
            total += times;
        }
        // Each stack adds at most its three offers (nothing, everything, a share) per axis it
        // passes on, so the leaf sees a number of offers that grows with the depth, not its power.
        EXPECT_LE(total, 3 * (depth + 1) * 2) << "depth " << depth;
    }
}

TEST(Text, LinesBreakAsThePlatformBreaksThem) {
    using CoreText::TextStyle;
    // Builds a style in the 22-point bold font, where a width of nullopt means unbounded and a
    // line count of 0 sets no line limit.
    auto style = [](std::optional<double> width, std::optional<double> height = std::nullopt, int lines = 0) {
        TextStyle s;
        s.font = Font::system(22, Font::Weight::bold);
        s.width = width;
        s.height = height;
        s.numberOfLines = lines;
        return s;
    };
    struct Case { const char* name; std::string text; TextStyle style; std::vector<std::string> lines; bool truncated; };
    // At width 45 the break falls between words, and the spaces do not appear in the expected
    // lines; with a one-line limit only "a" plus the ellipsis fits, and truncated is set.
    const Case cases[] = {
        {"no width: one line a paragraph", "ab cd\nef", style(std::nullopt), {"ab cd", "ef"}, false},
        {"between words, the space left at the end of the line", "ab cd ef", style(45), {"ab", "cd", "ef"}, false},
        {"a paragraph break stays one", "ab\ncd", style(200), {"ab", "cd"}, false},
        {"one line asked for: the rest cut with an ellipsis", "ab cd ef", style(45, std::nullopt, 1), {"a\u2026"}, true},
    };
    for (const auto& c : cases) {
        auto shown = CoreText::shownText(c.text, c.style);
        EXPECT_EQ(shown.lines, c.lines) << c.name;
        EXPECT_EQ(shown.truncated, c.truncated) << c.name;
        // A width check only applies when the style has a width, so the unbounded case skips it.
        if (c.style.width) EXPECT_LE(shown.size.width, *c.style.width) << c.name;
    }
}

TEST(Text, AHundredThousandLettersKeepEveryLetterInLinesThatFit) {
    std::string text;
    // Cycling 'a' to 'z' gives a 100000-letter string with no spaces, so every break must fall
    // between characters.
    for (int i = 0; i < 100000; ++i) text += char('a' + i % 26);
    CoreText::TextStyle style;
    style.font = Font::system(22, Font::Weight::bold);
    style.width = 58;
    auto shown = CoreText::shownText(text, style);
    std::string joined;
    for (const auto& line : shown.lines) joined += line;
    EXPECT_EQ(joined, text);
    // More than 100000 / 6 lines means the lines average fewer than six letters at this width.
    EXPECT_GT(shown.lines.size(), 100000u / 6);
    CoreText::TextStyle alone;
    alone.font = style.font;
    // Every 997th line is measured again on its own, with no width limit, to confirm that it fits
    // in 58 points without the checks touching all of them.
    for (size_t i = 0; i < shown.lines.size(); i += 997) EXPECT_LE(CoreText::measureText(shown.lines[i], alone).width, 58) << i;
    // In the 58-point face, only the lines that fit its height are left, the last ending in "…".
    style.height = 58;
    auto face = CoreText::shownText(text, style);
    EXPECT_TRUE(face.truncated);
    EXPECT_LE(face.lines.size(), 3u);
    EXPECT_TRUE(face.lines.back().ends_with("\u2026"));
}
