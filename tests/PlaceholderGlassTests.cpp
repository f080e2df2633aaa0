// How the system draws a widget's placeholder (redacted) and the clear Home Screen's glass, on a
// few exact pixels of small fixtures. Expected colours come from compositing by hand: a colour of
// opacity a over a backdrop gives a * colour + (1 - a) * backdrop in each channel.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "CoreText/TextLayout.h"
#include "SwiftUI/View.h"
#include "drawing/Renderer.h"
#include "phone/Surfaces.h"
#include "TestPhone.h"

using CoreGraphics::Color;
using CoreGraphics::RenderNode;
using namespace SwiftUI;

namespace {

struct RGB {
    double r, g, b;  // 0...255
};

// `top` at opacity `alpha` over an opaque `under`, by the compositing rule.
RGB over(Color top, double alpha, Color under) {
    auto mix = [&](double t, double u) { return 255 * (alpha * t + (1 - alpha) * u); };
    return {mix(top.red, under.red), mix(top.green, under.green), mix(top.blue, under.blue)};
}
RGB rgb(Color c) { return {255 * c.red, 255 * c.green, 255 * c.blue}; }
double luminance(RGB c) { return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b; }

// One opaque pixel of a picture in memory, in points at one pixel a point.
RGB pixel(const device::Pixels& pixels, double x, double y) {
    const uint32_t p = pixels.argb.at(size_t(int(y)) * size_t(pixels.width) + size_t(int(x)));
    EXPECT_EQ(p >> 24, 0xFFu) << "the pixel at " << x << "," << y << " is not opaque";
    return {double(p >> 16 & 0xFF), double(p >> 8 & 0xFF), double(p & 0xFF)};
}

void expectColour(RGB actual, RGB expected, const std::string& what) {
    EXPECT_NEAR(actual.r, expected.r, 1.5) << what;
    EXPECT_NEAR(actual.g, expected.g, 1.5) << what;
    EXPECT_NEAR(actual.b, expected.b, 1.5) << what;
}

device::Pixels draw(const std::vector<RenderNode>& nodes, CoreGraphics::CGSize size, device::RenderOptions options) {
    options.scale = 1;
    auto drawn = device::renderPixels(nodes, size, options);
    EXPECT_TRUE(drawn.ok()) << (drawn.ok() ? "" : drawn.error().localizedDescription);
    return drawn.ok() ? *drawn : device::Pixels{};
}

const RenderNode* firstOfType(const std::vector<RenderNode>& nodes, RenderNode::Type type) {
    for (const auto& node : nodes)
        if (node.type == type) return &node;
    return nullptr;
}

// The fixture: a red line of text over a picture of 40 by 24 points, in a button.
const Color kRed{1, 0, 0, 1};
View fixture() {
    return VStack(HorizontalAlignment::leading, 8,
                  {TextVerbatim("Wide text").font(Font::system(20)).foregroundColor(kRed),
                   Link("quorvelapp://x", ImageDecorative("no_such_picture").resizable().frame(40, 24))});
}
constexpr CoreGraphics::CGSize kFixtureSize{200, 80};

}  // namespace

// The same fixture laid out as it is and redacted: what each drawn part becomes.
TEST(Placeholder, EachTextIsABarOfItsLineAndEachPictureAShapeOfItsFrame) {
    const auto plain = layoutRoot(fixture(), kFixtureSize, {});
    const auto masked = layoutRoot(fixture().redacted(RedactionReasons::placeholder()), kFixtureSize, {});
    const RenderNode* text = firstOfType(plain.nodes, RenderNode::Type::text);
    const RenderNode* picture = firstOfType(plain.nodes, RenderNode::Type::image);
    const RenderNode* link = firstOfType(plain.nodes, RenderNode::Type::link);
    ASSERT_TRUE(text && picture && link);
    EXPECT_FALSE(firstOfType(masked.nodes, RenderNode::Type::text)) << "no text is drawn in a placeholder";
    EXPECT_FALSE(firstOfType(masked.nodes, RenderNode::Type::image)) << "no picture is drawn in a placeholder";
    const RenderNode* maskedLink = firstOfType(masked.nodes, RenderNode::Type::link);
    ASSERT_TRUE(maskedLink) << "links are kept";
    EXPECT_EQ(maskedLink->frame, link->frame);
    EXPECT_EQ(maskedLink->url, link->url);

    // Drawn on white: the bar in the text's colour at the placeholder's opacity, from the line's
    // start to its end and between a sixth of the line from its top and bottom; the picture's frame
    // filled with the foreground colour (black here) at the same opacity.
    device::RenderOptions onWhite;
    onWhite.backdrop = Color::white();
    const auto drawn = draw(masked.nodes, kFixtureSize, onWhite);
    const auto& t = text->frame;
    const auto& p = picture->frame;
    const RGB white = rgb(Color::white());
    const RGB bar = over(kRed, kPlaceholderOpacity, Color::white());
    const RGB shape = over(Color::black(), kPlaceholderOpacity, Color::white());
    struct Row {
        const char* what;
        double x, y;
        RGB expected;
    };
    const Row rows[] = {
        {"the middle of the text's bar", t.midX(), t.midY(), bar},
        {"the bar's start, under the first letter", t.x + 3, t.midY(), bar},
        {"the bar's end, under the last letter", t.x + t.width - 3, t.midY(), bar},
        {"between the letters: the bar fills the gaps", t.x + t.width * 0.47, t.midY(), bar},
        {"above the bar, inside the line", t.midX(), t.y + t.height / 12, white},
        {"below the bar, inside the line", t.midX(), t.y + t.height - t.height / 12, white},
        {"past the line's end", t.x + t.width + 4, t.midY(), white},
        {"the picture's middle", p.midX(), p.midY(), shape},
        {"the picture's corner, inside", p.x + 1, p.y + 1, shape},
        {"just right of the picture", p.x + p.width + 1, p.midY(), white},
        {"just below the picture", p.midX(), p.y + p.height + 1, white},
    };
    for (const auto& row : rows) expectColour(pixel(drawn, row.x, row.y), row.expected, row.what);
}

TEST(Placeholder, OnlyThePlaceholderReasonMasksAndUnredactedPartsAreDrawnAsTheyAre) {
    struct Row {
        const char* what;
        std::function<View()> tree;
        bool textDrawn, pictureDrawn;
    };
    const Row rows[] = {
        {"not redacted", [] { return fixture(); }, true, true},
        {"placeholder", [] { return fixture().redacted(RedactionReasons::placeholder()); }, false, false},
        {"privacy alone", [] { return fixture().redacted(RedactionReasons::privacy()); }, true, true},
        {"invalidated alone", [] { return fixture().redacted(RedactionReasons::invalidated()); }, true, true},
        {"privacy inside placeholder: the reasons add up",
         [] { return fixture().redacted(RedactionReasons::privacy()).redacted(RedactionReasons::placeholder()); }, false, false},
        {"unredacted inside placeholder", [] { return fixture().unredacted().redacted(RedactionReasons::placeholder()); }, true, true},
        {"the text unredacted, the picture not",
         [] {
             return VStack(HorizontalAlignment::leading, 8,
                           {TextVerbatim("Wide text").font(Font::system(20)).unredacted(), ImageDecorative("no_such_picture").resizable().frame(40, 24)})
                 .redacted(RedactionReasons::placeholder());
         },
         true, false},
        {"redacted again inside unredacted",
         [] { return fixture().redacted(RedactionReasons::placeholder()).unredacted().redacted(RedactionReasons::placeholder()); }, false, false},
    };
    for (const auto& row : rows) {
        const auto nodes = layoutRoot(row.tree(), kFixtureSize, {}).nodes;
        EXPECT_EQ(firstOfType(nodes, RenderNode::Type::text) != nullptr, row.textDrawn) << row.what;
        EXPECT_EQ(firstOfType(nodes, RenderNode::Type::image) != nullptr, row.pictureDrawn) << row.what;
    }
}

TEST(Placeholder, AParagraphIsOneBarALineEachAsLongAsItsLine) {
    // Two lines at a width that breaks after the first word: two bars, one under the other, each
    // as long as its line's words.
    const Font font = Font::system(17);
    const auto nodes = layoutRoot(TextVerbatim("Placeholder bars").font(font).frame(110, std::nullopt).redacted(RedactionReasons::placeholder()),
                                  {110, 80}, {}).nodes;
    std::vector<RenderNode> bars;
    for (const auto& node : nodes)
        if (node.type == RenderNode::Type::color) bars.push_back(node);
    ASSERT_EQ(bars.size(), 2u);
    CoreText::TextStyle alone;
    alone.font = font;
    const double firstWord = CoreText::measureText("Placeholder", alone).width, withSpace = CoreText::measureText("Placeholder ", alone).width;
    EXPECT_GE(bars[0].frame.width, firstWord - 0.01);
    EXPECT_LE(bars[0].frame.width, withSpace + 0.01);
    EXPECT_NEAR(bars[1].frame.width, CoreText::measureText("bars", alone).width, 0.01);
    EXPECT_EQ(bars[0].frame.x, bars[1].frame.x);
    EXPECT_NEAR(bars[0].frame.height, bars[1].frame.height, 1e-9);
    EXPECT_GT(bars[1].frame.y, bars[0].frame.y + bars[0].frame.height) << "the bars stand apart";
    EXPECT_TRUE(bars[0].cornerRadius && *bars[0].cornerRadius > 0) << "the bars are rounded";
}

// The clear Home Screen: content white, an opaque picture in one colour, the glass over the
// wallpaper lighter (clear-light) or darker (clear-dark) than the wallpaper, nothing outside the
// widget's shape but the wallpaper.
TEST(ClearAppearance, ContentWhitePicturesInOneColourOnGlass) {
    // A picture of two opaque halves, red and blue, in a bundle of its own.
    const std::string bundle = testing_support::makeTempDirectory("clear-bundle");
    {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 60, 30);
        cairo_t* cr = cairo_create(surface);
        cairo_set_source_rgb(cr, 1, 0, 0);
        cairo_rectangle(cr, 0, 0, 30, 30);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0, 0, 1);
        cairo_rectangle(cr, 30, 0, 30, 30);
        cairo_fill(cr);
        cairo_destroy(cr);
        ASSERT_EQ(cairo_surface_write_to_png(surface, (bundle + "/halves.png").c_str()), CAIRO_STATUS_SUCCESS);
        cairo_surface_destroy(surface);
    }
    constexpr CoreGraphics::CGSize size{100, 100};
    RenderNode picture;
    picture.type = RenderNode::Type::image;
    picture.frame = {10, 10, 60, 30};
    picture.name = "halves";
    RenderNode whiteText;  // content drawn white: a white square
    whiteText.frame = {10, 60, 20, 20};
    whiteText.color = Color::white();
    RenderNode redContent;  // content of another colour keeps no hue
    redContent.frame = {40, 60, 20, 20};
    redContent.color = kRed;

    for (const std::string appearance : {"clear-light", "clear-dark"}) {
        const auto look = device::homeScreenLook(appearance);
        ASSERT_TRUE(look.glassTint) << appearance;
        EXPECT_EQ(look.mode, ExtensionKit::Protocol::RenderingMode::accented) << appearance;
        EXPECT_EQ(look.tint, Color::white()) << appearance;
        device::SurfacePicture shown;
        shown.width = size.width;
        shown.height = size.height;
        device::applyLook(shown, look, "systemSmall");
        ASSERT_TRUE(shown.glass) << appearance;
        device::RenderOptions options;
        options.mode = device::RenderingMode::accented;
        options.tint = shown.tint;
        options.backdrop = *shown.wallpaper;
        options.glass = shown.glass;
        options.bundlePath = bundle;
        const auto drawn = draw({picture, whiteText, redContent}, size, options);

        const RGB wallpaper = rgb(look.wallpaper);
        const RGB glass = over(*look.glassTint, look.glassTint->opacity, look.wallpaper);
        const RGB white = rgb(Color::white());
        const std::string in = " (" + appearance + ")";
        expectColour(pixel(drawn, 0, 0), wallpaper, "outside the widget's rounded corner: the wallpaper" + in);
        expectColour(pixel(drawn, 90, 50), glass, "the glass: the wallpaper under the system's tint" + in);
        if (appearance == "clear-light") EXPECT_GT(luminance(pixel(drawn, 90, 50)), luminance(wallpaper) + 10) << "lighter than the wallpaper" << in;
        else EXPECT_LT(luminance(pixel(drawn, 90, 50)), luminance(wallpaper) - 10) << "darker than the wallpaper" << in;
        expectColour(pixel(drawn, 20, 70), white, "white content stays white" + in);
        // Red keeps no hue: white at red's luminance (0.2126) over the glass.
        const Color glassColour{glass.r / 255, glass.g / 255, glass.b / 255, 1};
        expectColour(pixel(drawn, 50, 70), over(Color::white(), 0.2126, glassColour), "red content as white at its luminance" + in);
        expectColour(pixel(drawn, 20, 25), white, "the picture's red half, in the one colour" + in);
        expectColour(pixel(drawn, 60, 25), white, "the picture's blue half, in the same colour" + in);
    }
}

TEST(ClearAppearance, OnlyFromIOS26AndTheRefusalNamesTheVersion) {
    struct Row {
        const char* appearance;
        const char* os;
        bool refused;
    };
    const Row rows[] = {
        {"light", "17.0", false},       {"dark", "17.0", true},         {"dark", "18.0", false},        {"tinted", "17.4", true},
        {"clear-light", "18.2", true},  {"clear-dark", "18.0", true},   {"clear-light", "26.0", false}, {"clear-dark", "26.1", false},
        {"clear-dark", "27.0", false},
    };
    for (const auto& row : rows) {
        const auto why = device::appearanceRefusal(row.appearance, row.os);
        EXPECT_EQ(why.has_value(), row.refused) << row.appearance << " on " << row.os;
        if (why) EXPECT_NE(why->find(std::string(row.appearance).starts_with("clear") ? "iOS 26.0" : "iOS 18.0"), std::string::npos) << *why;
    }
}

// A picture has no colour of its own: its mask takes the primary colour the host sets for the
// scheme (white on dark, where a black mask would not show), black where none is set; a text's bar
// keeps the text's colour.
TEST(Placeholder, APicturesMaskTakesTheSchemesPrimaryColour) {
    struct Row {
        const char* what;
        std::optional<Color> primary;
        Color expected;
    };
    const Row rows[] = {
        {"none set: black", std::nullopt, Color::black()},
        {"light: black", Color::black(), Color::black()},
        {"dark: white", Color::white(), Color::white()},
    };
    for (const auto& row : rows) {
        EnvironmentValues environment;
        if (row.primary) environment.setValue(kPrimaryColorKey, *row.primary);
        const auto nodes = layoutRoot(fixture().redacted(RedactionReasons::placeholder()), kFixtureSize, environment).nodes;
        // The picture's mask is the last shape drawn, the size of its frame.
        const RenderNode* mask = nullptr;
        for (const auto& node : nodes)
            if (node.type == RenderNode::Type::color && node.frame.width == 40 && node.frame.height == 24) mask = &node;
        ASSERT_NE(mask, nullptr) << row.what;
        EXPECT_EQ(mask->color, row.expected.opacityScaled(kPlaceholderOpacity)) << row.what;
        for (const auto& node : nodes)
            if (node.type == RenderNode::Type::color && node.frame.height < 24) EXPECT_EQ(node.color, kRed.opacityScaled(kPlaceholderOpacity)) << row.what << ": the text's bar";
    }
}
