// A few exact pixels of small drawn surfaces.
#include <gtest/gtest.h>
#include <unistd.h>
#include <csignal>
#include <sys/resource.h>

#include <cairo.h>

#include <filesystem>
#include <fstream>

#include "drawing/ColourDifference.h"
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

// A disk that refuses the write is one error that says why, and nothing else on stderr: several
// surfaces write at once, and each refusal must not print the PNG library's own line beside the
// tool's. The noise is there so the encoder, not the last flush, meets the refusal: a file-size limit
// far below the picture's size (the tool ignores SIGXFSZ, so the write fails with EFBIG).
TEST(PictureComparison, AFullDiskIsOneErrorThatSaysSo) {
    device::Pixels noise;
    noise.width = noise.height = 256;
    uint32_t state = 12345;
    for (int i = 0; i < noise.width * noise.height; ++i) {
        state = state * 1664525u + 1013904223u;
        noise.argb.push_back(0xFF000000u | state >> 8);
    }
    const auto path = (std::filesystem::temp_directory_path() / ("quorvel-full-" + std::to_string(::getpid()) + ".png")).string();
    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = before;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    testing::internal::CaptureStderr();
    const auto written = device::writePixelsPNG(noise, path);
    const std::string printed = testing::internal::GetCapturedStderr();
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldHandler);
    std::filesystem::remove(path);
    ASSERT_FALSE(written.ok());
    EXPECT_NE(written.error().localizedDescription.find("large"), std::string::npos) << written.error().localizedDescription;
    EXPECT_EQ(printed, "");
}

// CIEDE2000 against the test pairs Sharma, Wu and Dalal published with the formula ("The CIEDE2000
// color-difference formula: implementation notes, supplementary test data, and mathematical
// observations", 2005, table 1): each pair's ΔE00 to four decimals, either way round.
TEST(ColourDifference, CIEDE2000GivesThePublishedDifferencesOfTheTestPairs) {
    struct Pair {
        device::LabColour first, second;
        double expected;
    };
    const Pair pairs[] = {
        {{50.0000, 2.6772, -79.7751}, {50.0000, 0.0000, -82.7485}, 2.0425},
        {{50.0000, 3.1571, -77.2803}, {50.0000, 0.0000, -82.7485}, 2.8615},
        {{50.0000, 2.8361, -74.0200}, {50.0000, 0.0000, -82.7485}, 3.4412},
        {{50.0000, -1.3802, -84.2814}, {50.0000, 0.0000, -82.7485}, 1.0000},
        {{50.0000, -1.1848, -84.8006}, {50.0000, 0.0000, -82.7485}, 1.0000},
        {{50.0000, -0.9009, -85.5211}, {50.0000, 0.0000, -82.7485}, 1.0000},
        {{50.0000, 0.0000, 0.0000}, {50.0000, -1.0000, 2.0000}, 2.3669},
        {{50.0000, -1.0000, 2.0000}, {50.0000, 0.0000, 0.0000}, 2.3669},
        {{50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0009}, 7.1792},
        {{50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0010}, 7.1792},
        {{50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0011}, 7.2195},
        {{50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0012}, 7.2195},
        {{50.0000, -0.0010, 2.4900}, {50.0000, 0.0009, -2.4900}, 4.8045},
        {{50.0000, -0.0010, 2.4900}, {50.0000, 0.0010, -2.4900}, 4.8045},
        {{50.0000, -0.0010, 2.4900}, {50.0000, 0.0011, -2.4900}, 4.7461},
        {{50.0000, 2.5000, 0.0000}, {50.0000, 0.0000, -2.5000}, 4.3065},
        {{50.0000, 2.5000, 0.0000}, {73.0000, 25.0000, -18.0000}, 27.1492},
        {{50.0000, 2.5000, 0.0000}, {61.0000, -5.0000, 29.0000}, 22.8977},
        {{50.0000, 2.5000, 0.0000}, {56.0000, -27.0000, -3.0000}, 31.9030},
        {{50.0000, 2.5000, 0.0000}, {58.0000, 24.0000, 15.0000}, 19.4535},
        {{50.0000, 2.5000, 0.0000}, {50.0000, 3.1736, 0.5854}, 1.0000},
        {{50.0000, 2.5000, 0.0000}, {50.0000, 3.2972, 0.0000}, 1.0000},
        {{50.0000, 2.5000, 0.0000}, {50.0000, 1.8634, 0.5757}, 1.0000},
        {{50.0000, 2.5000, 0.0000}, {50.0000, 3.2592, 0.3350}, 1.0000},
        {{60.2574, -34.0099, 36.2677}, {60.4626, -34.1751, 39.4387}, 1.2644},
        {{63.0109, -31.0961, -5.8663}, {62.8187, -29.7946, -4.0864}, 1.2630},
        {{61.2901, 3.7196, -5.3901}, {61.4292, 2.2480, -4.9620}, 1.8731},
        {{35.0831, -44.1164, 3.7933}, {35.0232, -40.0716, 1.5901}, 1.8645},
        {{22.7233, 20.0904, -46.6940}, {23.0331, 14.9730, -42.5619}, 2.0373},
        {{36.4612, 47.8580, 18.3852}, {36.2715, 50.5065, 21.2231}, 1.4146},
        {{90.8027, -2.0831, 1.4410}, {91.1528, -1.6435, 0.0447}, 1.4441},
        {{90.9257, -0.5406, -0.9208}, {88.6381, -0.8985, -0.7239}, 1.5381},
        {{6.7747, -0.2908, -2.4247}, {5.8714, -0.0985, -2.2286}, 0.6377},
        {{2.0776, 0.0795, -1.1350}, {0.9033, -0.0636, -0.5514}, 0.9082},
    };
    int number = 0;
    for (const auto& p : pairs) {
        SCOPED_TRACE("pair " + std::to_string(++number));
        EXPECT_NEAR(device::ciede2000(p.first, p.second), p.expected, 0.00005);
        EXPECT_NEAR(device::ciede2000(p.second, p.first), p.expected, 0.00005);
    }
}

// sRGB to CIELAB (D65) at colours whose values are published with the conversion's constants.
TEST(ColourDifference, SRGBColoursHaveTheirPublishedLabValues) {
    struct Case {
        uint8_t r, g, b;
        device::LabColour expected;
    };
    const Case cases[] = {
        {255, 255, 255, {100.0, 0.0, 0.0}},
        {0, 0, 0, {0.0, 0.0, 0.0}},
        {255, 0, 0, {53.2408, 80.0925, 67.2032}},
        {0, 255, 0, {87.7347, -86.1827, 83.1793}},
        {0, 0, 255, {32.2970, 79.1875, -107.8602}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b));
        const auto lab = device::labFromSRGB(c.r, c.g, c.b);
        EXPECT_NEAR(lab.L, c.expected.L, 0.01);
        EXPECT_NEAR(lab.a, c.expected.a, 0.02);
        EXPECT_NEAR(lab.b, c.expected.b, 0.02);
    }
}

// What counts as the same pixel: every channel alpha included (a change of opacity alone is a
// difference), within the channel tolerance, or, with a perceptual precision, colours that look
// alike; and how many differing pixels a precision lets pass. The 4x3 reference is (100,150,200).
TEST(PictureComparison, OpacityPerceptualPrecisionAndPrecisionDecideWhatMatches) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> changed;
        uint32_t pixel;  // premultiplied, put at each changed place
        device::Tolerance tolerance;
        double precision;
        long expectedDiffering;
        bool expectedMatch;
    };
    // The same colour at half opacity, premultiplied: 50,75,100 at alpha 128 reads back as 100,149,199.
    const uint32_t halfOpaque = 128u << 24 | 50u << 16 | 75u << 8 | 100u;
    const uint32_t slightlyRedder = 0xFF000000u | 103u << 16 | 150u << 8 | 200u;  // ΔE00 about 1: below 2
    const uint32_t magenta = 0xFF000000u | 255u << 16 | 0u << 8 | 255u;
    const Case cases[] = {
        {"opacity alone", {{1, 1}}, halfOpaque, {0, 1.0}, 1.0, 1, false},
        {"opacity alone, perceptual precision 0.5", {{1, 1}}, halfOpaque, {0, 0.5}, 1.0, 1, false},
        {"a colour an eye barely tells, exact", {{1, 1}}, slightlyRedder, {0, 1.0}, 1.0, 1, false},
        {"a colour an eye barely tells, perceptual precision 0.98", {{1, 1}}, slightlyRedder, {0, 0.98}, 1.0, 0, true},
        {"magenta, perceptual precision 0.98", {{1, 1}}, magenta, {0, 0.98}, 1.0, 1, false},
        {"2 of 12 pixels, precision 0.85", {{0, 0}, {3, 2}}, magenta, {0, 1.0}, 0.85, 2, false},
        {"2 of 12 pixels, precision 0.8", {{0, 0}, {3, 2}}, magenta, {0, 1.0}, 0.8, 2, true},
    };
    const auto folder = testing_support::makeTempDirectory("compare-rules");
    const auto reference = writeTestPicture(folder + "/reference.png", 4, 3, {}, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pixels = testPixels(4, 3, {}, 0);
        for (auto [x, y] : c.changed) pixels.argb[size_t(y) * 4 + size_t(x)] = c.pixel;
        auto result = device::comparePictureWith(reference, pixels, c.tolerance, "");
        ASSERT_TRUE(result.ok()) << result.error().localizedDescription;
        EXPECT_EQ(result->differingPixels, c.expectedDiffering);
        EXPECT_EQ(result->matchesWithin(c.precision), c.expectedMatch);
    }
}

// Opacity is a channel like any other: a pixel whose opacity alone moves by more than the channel
// tolerance differs. Black and white keep their straight colour at any opacity (black's
// premultiplied words keep theirs too), so only the alpha channel can tell these pixels apart.
TEST(PictureComparison, OpacityAloneIsADifferenceBeyondTheChannelTolerance) {
    struct Case {
        const char* name;
        uint32_t reference, actual;  // premultiplied
        device::Tolerance tolerance;
        long expectedDiffering;
        int expectedLargest;
    };
    const Case cases[] = {
        {"black, opacity 255 to 253", 0xFF000000u, 0xFD000000u, {1, 1.0}, 1, 2},
        {"black, opacity 255 to 254: within 1", 0xFF000000u, 0xFE000000u, {1, 1.0}, 0, 1},
        {"white, opacity 255 to 253", 0xFFFFFFFFu, 0xFDFDFDFDu, {1, 1.0}, 1, 2},
        {"black, opacity 128 to 126", 0x80000000u, 0x7E000000u, {1, 1.0}, 1, 2},
        {"black, opacity 255 to 253, perceptual precision 0.98", 0xFF000000u, 0xFD000000u, {1, 0.98}, 1, 2},
    };
    const auto folder = testing_support::makeTempDirectory("compare-alpha");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        device::Pixels reference{2, 2, std::vector<uint32_t>(4, c.reference)};
        ASSERT_TRUE(device::writePixelsPNG(reference, folder + "/reference.png").ok());
        device::Pixels actual{2, 2, std::vector<uint32_t>(4, c.reference)};
        actual.argb[3] = c.actual;
        auto result = device::comparePictureWith(folder + "/reference.png", actual, c.tolerance, "");
        ASSERT_TRUE(result.ok()) << result.error().localizedDescription;
        EXPECT_EQ(result->differingPixels, c.expectedDiffering);
        EXPECT_EQ(result->largestDifference, c.expectedLargest);
    }
}

// A reference that is no PNG at all says so, and a large-file-storage pointer that it was not fetched.
TEST(PictureComparison, AFileThatIsNoPictureIsNamedAsSuch) {
    const auto folder = testing_support::makeTempDirectory("compare-not-png");
    const auto pixels = testPixels(4, 3, {}, 0);
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> said;
    };
    const Case cases[] = {
        {"text", "hello, I am a picture\n", {"not a PNG picture"}},
        {"pointer", "version https://git-lfs.github.com/v1\noid sha256:4d7a214614ab2935c943f9e0ff69d22eadbb8f32b1258daaa5e2ca24d17e2393\nsize 12345\n",
         {"not a PNG picture", "was not fetched"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = folder + "/" + c.name + ".png";
        std::ofstream(path, std::ios::binary) << c.bytes;
        auto result = device::comparePictureWith(path, pixels, 0, "");
        ASSERT_FALSE(result.ok());
        for (const auto& words : c.said) EXPECT_NE(result.error().localizedDescription.find(words), std::string::npos) << result.error().localizedDescription;
        EXPECT_EQ(result.error().localizedDescription.find("out of memory"), std::string::npos);
    }
}
