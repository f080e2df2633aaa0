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
    std::vector<CGRect> expected;  // frames of the colour nodes, back to front
};

std::vector<CGRect> colourFrames(const View& view, CGSize size) {
    std::vector<CGRect> frames;
    for (const auto& node : layoutRoot(view, size, EnvironmentValues{}).nodes)
        if (node.type == RenderNode::Type::color) frames.push_back(node.frame);
    return frames;
}

View box(double w, double h) { return View(Color::black()).frame(w, h); }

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
    for (const auto& c : cases) expectFrames(c);
}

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
    for (const auto& c : cases) expectFrames(c);
}

TEST(Layout, ClipShapeMarksTheClippedColour) {
    auto out = layoutRoot(box(58, 58).clipShape(RoundedRectangle{29, RoundedCornerStyle::continuous}), {100, 100}, {});
    ASSERT_EQ(out.nodes.size(), 1u);
    ASSERT_TRUE(out.nodes[0].cornerRadius.has_value());
    EXPECT_EQ(*out.nodes[0].cornerRadius, 29);
    ASSERT_TRUE(out.nodes[0].clip.has_value());
    EXPECT_TRUE(out.nodes[0].clip->continuous);
}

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
