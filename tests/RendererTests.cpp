// A few exact pixels of small drawn surfaces.
#include <gtest/gtest.h>

#include <cairo.h>

#include <filesystem>
#include <fstream>

#include "drawing/PictureCompare.h"
#include "drawing/Renderer.h"
#include "TestPhone.h"

using CoreGraphics::RenderNode;

namespace {

struct Pixels {
    cairo_surface_t* surface = nullptr;
    ~Pixels() { if (surface) cairo_surface_destroy(surface); }
    uint32_t at(int x, int y) const {
        const auto* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
        return reinterpret_cast<const uint32_t*>(row)[x];
    }
    int alpha(int x, int y) const { return int(at(x, y) >> 24); }
};

std::unique_ptr<Pixels> draw(const std::vector<RenderNode>& nodes, CoreGraphics::CGSize size, double scale = 1,
                             const std::string& bundle = "") {
    auto path = testing_support::makeTempDirectory("render") + "/out.png";
    device::RenderOptions options;
    options.scale = scale;
    options.bundlePath = bundle;
    auto drawn = device::renderNodes(nodes, size, path, options);
    EXPECT_TRUE(drawn.ok()) << (drawn.ok() ? "" : drawn.error().localizedDescription);
    auto pixels = std::make_unique<Pixels>();
    pixels->surface = cairo_image_surface_create_from_png(path.c_str());
    EXPECT_EQ(cairo_surface_status(pixels->surface), CAIRO_STATUS_SUCCESS);
    return pixels;
}

RenderNode colour(CoreGraphics::CGRect frame, CoreGraphics::Color color, std::optional<double> radius = std::nullopt) {
    RenderNode node;
    node.frame = frame;
    node.color = color;
    node.cornerRadius = radius;
    return node;
}

}  // namespace

TEST(Renderer, ARoundButtonIsACircle) {
    auto pixels = draw({colour({0, 0, 20, 20}, CoreGraphics::Color::black(), 10)}, {20, 20});
    EXPECT_EQ(pixels->at(10, 10), 0xFF000000u);  // opaque black inside
    EXPECT_EQ(pixels->alpha(0, 0), 0);           // nothing in the corner
    EXPECT_EQ(pixels->alpha(19, 19), 0);
    EXPECT_GT(pixels->alpha(10, 0), 128);        // the top of the circle is covered
}

TEST(Renderer, ContinuousCornersAreNotCircularArcs) {
    // The same radius of 10 as a circular arc and as a continuous curve: the continuous one starts
    // bending further along the edge and stays fuller towards the corner, so the pixel at (2, 2)
    // lies outside the arc but inside the continuous curve.
    auto clipped = [](bool continuous) {
        auto node = colour({0, 0, 100, 40}, CoreGraphics::Color::white());
        node.clip = CoreGraphics::ClipShape{{0, 0, 100, 40}, 10, continuous};
        return node;
    };
    auto arc = draw({clipped(false)}, {100, 40});
    auto smooth = draw({clipped(true)}, {100, 40});
    EXPECT_LT(arc->alpha(2, 2), 128);
    EXPECT_EQ(smooth->alpha(2, 2), 255);
    EXPECT_EQ(arc->alpha(0, 0), 0);
    EXPECT_EQ(smooth->alpha(0, 0), 0);
    EXPECT_EQ(smooth->alpha(50, 20), 255);
}

TEST(Renderer, DrawsBackToFrontAtThreePixelsPerPoint) {
    auto pixels = draw({colour({0, 0, 10, 10}, CoreGraphics::Color::black()), colour({5, 0, 5, 10}, {1, 0, 0, 1})}, {10, 10}, 3);
    EXPECT_EQ(cairo_image_surface_get_width(pixels->surface), 30);
    EXPECT_EQ(pixels->at(3, 15), 0xFF000000u);
    EXPECT_EQ(pixels->at(27, 15), 0xFFFF0000u);
}

TEST(Renderer, AClipCutsWhatItHolds) {
    auto node = colour({0, 0, 20, 20}, CoreGraphics::Color::black());
    node.clip = CoreGraphics::ClipShape{{0, 0, 20, 20}, 10, true};
    auto pixels = draw({node}, {20, 20});
    EXPECT_EQ(pixels->alpha(0, 0), 0);
    EXPECT_EQ(pixels->alpha(10, 10), 255);
}

TEST(Renderer, NestedClipsIntersect) {
    auto node = colour({0, 0, 20, 20}, CoreGraphics::Color::black());
    node.clip = CoreGraphics::ClipShape{{0, 0, 20, 20}, 0, true};              // all of it
    node.enclosingClips = {CoreGraphics::ClipShape{{0, 0, 10, 20}, 0, true}};  // but the left half only
    auto pixels = draw({node}, {20, 20});
    EXPECT_EQ(pixels->alpha(5, 10), 255);
    EXPECT_EQ(pixels->alpha(15, 10), 0);
}

TEST(Renderer, EmojiAreDrawnInColour) {
    RenderNode label;
    label.type = RenderNode::Type::text;
    label.frame = {0, 0, 40, 30};
    label.text = "\U0001F4F7";  // a camera
    label.font = CoreGraphics::Font::system(22);
    label.color = CoreGraphics::Color::white();
    auto pixels = draw({label}, {40, 30}, 3);
    int coloured = 0;
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 120; ++x) {
            const uint32_t p = pixels->at(x, y);
            const int r = p >> 16 & 0xFF, g = p >> 8 & 0xFF, b = p & 0xFF;
            if (std::max({r, g, b}) - std::min({r, g, b}) > 40) ++coloured;  // a white glyph would have none
        }
    EXPECT_GT(coloured, 50);
}

TEST(Renderer, PicturesKeepTheirShapeInTheirContentMode) {
    // A 30 x 10 picture in thirds, red, green and blue, drawn into a 30 x 30 frame.
    const auto bundle = testing_support::makeTempDirectory("bundle");
    cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 30, 10);
    cairo_t* cr = cairo_create(picture);
    const double thirds[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int i = 0; i < 3; ++i) {
        cairo_set_source_rgb(cr, thirds[i][0], thirds[i][1], thirds[i][2]);
        cairo_rectangle(cr, i * 10, 0, 10, 10);
        cairo_fill(cr);
    }
    cairo_destroy(cr);
    cairo_surface_write_to_png(picture, (bundle + "/thirds.png").c_str());
    cairo_surface_destroy(picture);

    constexpr uint32_t red = 0xFFFF0000, green = 0xFF00FF00, blue = 0xFF0000FF, none = 0;
    struct Probe { int x, y; uint32_t expected; };
    struct Case { const char* name; std::optional<CoreGraphics::ContentMode> mode; std::vector<Probe> probes; };
    const Case cases[] = {
        {"no mode: stretched to the frame", std::nullopt, {{5, 2, red}, {15, 27, green}, {25, 15, blue}}},
        {"fit: all of it, centred, the rest left empty", CoreGraphics::ContentMode::fit, {{15, 5, none}, {5, 15, red}, {25, 15, blue}, {15, 25, none}}},
        {"fill: the middle third covers the frame", CoreGraphics::ContentMode::fill, {{2, 2, green}, {28, 28, green}, {15, 15, green}}},
    };
    for (const auto& c : cases) {
        RenderNode node;
        node.type = RenderNode::Type::image;
        node.name = "thirds";
        node.frame = {0, 0, 30, 30};
        node.contentMode = c.mode;
        auto pixels = draw({node}, {30, 30}, 1, bundle);
        for (const auto& probe : c.probes) EXPECT_EQ(pixels->at(probe.x, probe.y), probe.expected) << c.name << " at " << probe.x << "," << probe.y;
    }
}

// Picture comparison for snapshots: the counts follow from the pixels each case changes.
namespace {

struct PictureCase {
    const char* name;
    int width, height;                 // of the picture compared with the 4x3 reference
    std::vector<std::pair<int, int>> changed;  // pixels moved by `delta` in their red channel
    int delta;
    int tolerance;
    long expectedDiffering;
    int expectedLargest;
};

std::string writeTestPicture(const std::string& path, int width, int height, const std::vector<std::pair<int, int>>& changed, int delta) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    auto* data = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(surface));
    const int stride = cairo_image_surface_get_stride(surface) / 4;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) data[y * stride + x] = 0xFF000000u | 100u << 16 | 150u << 8 | 200u;
    for (auto [x, y] : changed) data[y * stride + x] = 0xFF000000u | uint32_t(100 + delta) << 16 | 150u << 8 | 200u;
    cairo_surface_mark_dirty(surface);
    cairo_surface_write_to_png(surface, path.c_str());
    cairo_surface_destroy(surface);
    return path;
}

// The same picture as the tool draws it into memory, before any PNG is written.
device::Pixels testPixels(int width, int height, const std::vector<std::pair<int, int>>& changed, int delta) {
    device::Pixels pixels;
    pixels.width = width;
    pixels.height = height;
    pixels.argb.assign(size_t(width) * size_t(height), 0xFF000000u | 100u << 16 | 150u << 8 | 200u);
    for (auto [x, y] : changed) pixels.argb[size_t(y) * size_t(width) + size_t(x)] = 0xFF000000u | uint32_t(100 + delta) << 16 | 150u << 8 | 200u;
    return pixels;
}

}  // namespace

TEST(PictureComparison, CountsThePixelsThatMoveMoreThanTheTolerance) {
    const PictureCase cases[] = {
        {"identical", 4, 3, {}, 0, 0, 0, 0},
        {"one pixel by 3", 4, 3, {{1, 1}}, 3, 0, 1, 3},
        {"one pixel by 3, tolerance 2", 4, 3, {{1, 1}}, 3, 2, 1, 3},
        {"one pixel by 3, tolerance 3", 4, 3, {{1, 1}}, 3, 3, 0, 3},
        {"two pixels by 155", 4, 3, {{0, 0}, {3, 2}}, 155, 10, 2, 155},
        {"another size", 3, 4, {}, 0, 0, 12, 255},
    };
    const auto folder = testing_support::makeTempDirectory("compare");
    const auto reference = writeTestPicture(folder + "/reference.png", 4, 3, {}, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto actual = writeTestPicture(folder + "/actual.png", c.width, c.height, c.changed, c.delta);
        const auto diff = folder + "/" + std::string(c.name) + ".diff.png";
        auto result = device::comparePictures(reference, actual, c.tolerance, diff);
        ASSERT_TRUE(result.ok()) << result.error().localizedDescription;
        EXPECT_EQ(result->differingPixels, c.expectedDiffering);
        EXPECT_EQ(result->largestDifference, c.expectedLargest);
        EXPECT_EQ(result->matches(), c.expectedDiffering == 0);
        // The picture still in memory, as `snapshot verify` compares what it just drew.
        auto inMemory = device::comparePictureWith(reference, testPixels(c.width, c.height, c.changed, c.delta), c.tolerance,
                                                   folder + "/" + std::string(c.name) + ".memory.diff.png");
        ASSERT_TRUE(inMemory.ok()) << inMemory.error().localizedDescription;
        EXPECT_EQ(inMemory->differingPixels, c.expectedDiffering);
        EXPECT_EQ(inMemory->largestDifference, c.expectedLargest);
        // A diff picture only where something differs: the reference's size, or both side by side.
        Pixels written;
        written.surface = cairo_image_surface_create_from_png(diff.c_str());
        if (c.expectedDiffering == 0) {
            EXPECT_NE(cairo_surface_status(written.surface), CAIRO_STATUS_SUCCESS);
        } else {
            ASSERT_EQ(cairo_surface_status(written.surface), CAIRO_STATUS_SUCCESS);
            EXPECT_EQ(cairo_image_surface_get_width(written.surface), c.width == 4 ? 4 : 4 + 8 + c.width);
            for (auto [x, y] : c.changed) EXPECT_EQ(written.at(x, y), 0xFFFF0000u);
        }
    }
}

// A picture drawn into memory matches its own PNG at every opacity: the straight channels a PNG
// holds give back the same premultiplied pixels, so the check need not write the PNG first.
TEST(PictureComparison, APictureInMemoryMatchesItsOwnPNGAtEveryOpacity) {
    device::Pixels drawn;
    drawn.width = 256;
    drawn.height = 4;
    for (uint32_t row = 0; row < 4; ++row)
        for (uint32_t alpha = 0; alpha < 256; ++alpha) {
            // Premultiplied channels from none to all of the opacity.
            const uint32_t red = alpha * row / 3, green = alpha * (3 - row) / 3, blue = alpha / 2;
            drawn.argb.push_back(alpha << 24 | red << 16 | green << 8 | blue);
        }
    const auto folder = testing_support::makeTempDirectory("compare-opacity");
    ASSERT_TRUE(device::writePixelsPNG(drawn, folder + "/drawn.png").ok());
    auto result = device::comparePictureWith(folder + "/drawn.png", drawn, 0, folder + "/diff.png");
    ASSERT_TRUE(result.ok()) << result.error().localizedDescription;
    EXPECT_TRUE(result->matches());
    EXPECT_EQ(result->largestDifference, 0);
    EXPECT_FALSE(std::filesystem::exists(folder + "/diff.png"));
}

TEST(PictureComparison, ADamagedPictureIsAnErrorNotACrash) {
    const auto folder = testing_support::makeTempDirectory("compare-damaged");
    const auto reference = writeTestPicture(folder + "/reference.png", 4, 3, {}, 0);
    for (const std::string& bytes : {std::string(), std::string("\x89PNG\r\n\x1a\n"), std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)}) {
        std::ofstream(folder + "/damaged.png", std::ios::binary) << bytes;
        auto result = device::comparePictures(reference, folder + "/damaged.png", 0, folder + "/diff.png");
        ASSERT_FALSE(result.ok());
        EXPECT_NE(result.error().localizedDescription.find("damaged.png"), std::string::npos);
    }
    EXPECT_FALSE(device::comparePictures(reference, folder + "/absent.png", 0, "").ok());
    // The drawn picture is read first: a damaged one is the error, before any reference is decoded.
    std::ofstream(folder + "/huge.png", std::ios::binary) << std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\x4e\x20\0\0\x4e\x20\x08\x06\0\0\0", 29);
    auto result = device::comparePictures(folder + "/huge.png", folder + "/damaged.png", 0, "");
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().localizedDescription.find("damaged.png"), std::string::npos) << result.error().localizedDescription;
}

// A small file that says it holds a huge picture, as the reference of a picture of another size,
// is not decoded: it cannot match, its header gives its size, and no diff is drawn beside it. That
// holds for a side alone too long (no more pixels than 4096x4096, but a side-by-side picture as
// tall as it). A large reference of the drawn picture's own size is compared as any other.
TEST(PictureComparison, AHugeReferenceOfAnotherSizeIsNotDecoded) {
    const auto folder = testing_support::makeTempDirectory("compare-huge");
    const auto small = writeTestPicture(folder + "/small.png", 4, 3, {}, 0);
    const struct {
        unsigned width, height;
    } cases[] = {{20000, 20000}, {512, 32767}, {40000, 1}, {4097, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        // Signature, then an IHDR of that size, 8-bit RGBA; no pixel data follows, so decoding it fails.
        std::string header("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\0\0\0\0\0\x08\x06\0\0\0", 29);
        for (int i = 0; i < 4; ++i) {
            header[16 + i] = char(c.width >> (24 - 8 * i) & 0xFF);
            header[20 + i] = char(c.height >> (24 - 8 * i) & 0xFF);
        }
        const std::string hugePath = folder + "/huge.png";
        std::ofstream(hugePath, std::ios::binary) << header;
        const Foundation::Result<device::PictureComparison> results[] = {
            device::comparePictures(hugePath, small, 0, folder + "/diff-file.png"),
            device::comparePictureWith(hugePath, testPixels(4, 3, {}, 0), 0, folder + "/diff-memory.png"),
        };
        for (const auto& result : results) {
            ASSERT_TRUE(result.ok()) << result.error().localizedDescription;
            EXPECT_FALSE(result->matches());
            EXPECT_EQ(result->referenceWidth, int(c.width));
            EXPECT_EQ(result->referenceHeight, int(c.height));
            EXPECT_EQ(result->actualWidth, 4);
            EXPECT_EQ(result->differingPixels, long(c.width) * long(c.height));
            EXPECT_FALSE(result->diffWritten);
        }
        EXPECT_FALSE(std::filesystem::exists(folder + "/diff-file.png"));
        EXPECT_FALSE(std::filesystem::exists(folder + "/diff-memory.png"));
    }

    // A screen of 1500x1500 points drawn at 3x, against its own reference: larger than the budget
    // for showing, and still read and compared.
    device::Pixels large;
    large.width = large.height = 4500;
    large.argb.assign(size_t(large.width) * size_t(large.height), 0xFF336699u);
    ASSERT_TRUE(device::writePixelsPNG(large, folder + "/large.png").ok());
    auto same = device::comparePictureWith(folder + "/large.png", large, 0, folder + "/diff-large.png");
    ASSERT_TRUE(same.ok()) << same.error().localizedDescription;
    EXPECT_TRUE(same->matches());
    large.argb[123] = 0xFF000000u;
    auto changed = device::comparePictureWith(folder + "/large.png", large, 0, folder + "/diff-large.png");
    ASSERT_TRUE(changed.ok()) << changed.error().localizedDescription;
    EXPECT_EQ(changed->differingPixels, 1);
    EXPECT_TRUE(changed->diffWritten);
}

// A full disk is one error that says so, and nothing else on stderr: several surfaces write at
// once, and each refusal must not print the PNG library's own line beside the tool's. The noise is
// there so the encoder, not the last flush, meets the refusal (/dev/full refuses every write).
TEST(PictureComparison, AFullDiskIsOneErrorThatSaysSo) {
    device::Pixels noise;
    noise.width = noise.height = 256;
    uint32_t state = 12345;
    for (int i = 0; i < noise.width * noise.height; ++i) {
        state = state * 1664525u + 1013904223u;
        noise.argb.push_back(0xFF000000u | state >> 8);
    }
    testing::internal::CaptureStderr();
    const auto written = device::writePixelsPNG(noise, "/dev/full");
    const std::string printed = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(written.ok());
    EXPECT_NE(written.error().localizedDescription.find("space"), std::string::npos) << written.error().localizedDescription;
    EXPECT_EQ(printed, "");
}
