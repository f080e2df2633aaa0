#include "drawing/PictureCompare.h"

#include <cairo.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>

#include "drawing/ColourDifference.h"
#include "drawing/PNGWriter.h"

namespace device {

namespace {

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

// A reference of another size than the picture drawn cannot match; it is decoded only to be shown
// beside it, and only up to 4096 pixels each way (a PNG of a few kilobytes can say it is 20000x20000;
// each side counts, as the side-by-side picture is as tall as the taller one). One of the same size
// is no larger than what was just drawn.
constexpr unsigned long long kMaxShownSide = 4096;

struct PictureSize {
    unsigned long long width, height;
    bool operator==(const PictureSize&) const = default;
};

// The size a PNG's header gives, read before any pixel; none when the file does not start as a PNG
// (the decoder then says what is wrong with it).
std::optional<PictureSize> pngHeaderSize(const std::string& path) {
    unsigned char header[24];
    std::ifstream in(path, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return std::nullopt;
    static const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (std::memcmp(header, signature, 8) != 0 || std::memcmp(header + 12, "IHDR", 4) != 0) return std::nullopt;
    const auto bigEndian = [&](int at) {
        return (unsigned long long)header[at] << 24 | header[at + 1] << 16 | header[at + 2] << 8 | header[at + 3];
    };
    return PictureSize{bigEndian(16), bigEndian(20)};
}

// Why the file at `path` is not a PNG picture at all, before the decoder is asked (it would say
// "out of memory"); none when it starts as one, or cannot be opened (the decoder says why).
std::optional<std::string> notAPicture(const std::string& path) {
    char start[128] = {};  // the version line and the digest's label
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    in.read(start, sizeof start);
    const std::string head(start, size_t(in.gcount()));
    if (head.starts_with("\x89PNG\r\n\x1a\n")) return std::nullopt;
    // What Git LFS leaves in place of a file it has not fetched: a version line naming its site, then
    // the object's digest.
    if (head.starts_with("version https://git-lfs.") && head.find("\noid sha256:") != std::string::npos)
        return path + " is not a PNG picture but a large-file-storage pointer: the picture was not fetched (run git lfs pull)";
    return path + " is not a PNG picture";
}

Foundation::Result<Surface> readPicture(const std::string& path) {
    if (auto why = notAPicture(path)) return Foundation::Error::withDescription(*why);
    Surface surface(cairo_image_surface_create_from_png(path.c_str()), cairo_surface_destroy);
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return Foundation::Error::withDescription("cannot read " + path + ": " + cairo_status_to_string(cairo_surface_status(surface.get())));
    // Every PNG comes back as ARGB32 or RGB24; draw the latter into ARGB32 so both read alike.
    if (cairo_image_surface_get_format(surface.get()) != CAIRO_FORMAT_ARGB32) {
        const int w = cairo_image_surface_get_width(surface.get()), h = cairo_image_surface_get_height(surface.get());
        Surface argb(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h), cairo_surface_destroy);
        cairo_t* cr = cairo_create(argb.get());
        cairo_set_source_surface(cr, surface.get(), 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        surface = std::move(argb);
    }
    cairo_surface_flush(surface.get());
    return surface;
}

// The straight value of one channel of a premultiplied pixel (shift 24: its alpha).
int straight(uint32_t pixel, int shift) {
    const unsigned a = pixel >> 24, c = pixel >> shift & 0xFF;
    return shift == 24 ? int(c) : int(straightChannel(c, a));
}

// Whether two pixels that differ in some channel still look the same: equal enough alpha, and
// colours no further apart than the perceptual precision allows.
bool looksTheSame(uint32_t a, uint32_t b, const Tolerance& tolerance) {
    if (tolerance.perceptualPrecision >= 1.0) return false;
    if (std::abs(straight(a, 24) - straight(b, 24)) > tolerance.channel) return false;
    if ((a >> 24) == 0 && (b >> 24) == 0) return true;  // nothing shows of either
    const auto lab = [](uint32_t p) { return labFromSRGB(uint8_t(straight(p, 16)), uint8_t(straight(p, 8)), uint8_t(straight(p, 0))); };
    return ciede2000(lab(a), lab(b)) <= (1.0 - tolerance.perceptualPrecision) * 100.0;
}

int largestChannelDifference(uint32_t a, uint32_t b) {
    if (a == b) return 0;
    int largest = 0;
    for (int shift : {0, 8, 16, 24}) largest = std::max(largest, std::abs(straight(a, shift) - straight(b, shift)));
    return largest;
}

Foundation::Result<void> writeSideBySide(cairo_surface_t* reference, cairo_surface_t* actual, const std::string& path) {
    const int rw = cairo_image_surface_get_width(reference), aw = cairo_image_surface_get_width(actual);
    const int h = std::max(cairo_image_surface_get_height(reference), cairo_image_surface_get_height(actual));
    const int gap = 8;
    Surface out(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, rw + gap + aw, h), cairo_surface_destroy);
    cairo_t* cr = cairo_create(out.get());
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_rectangle(cr, rw, 0, gap, h);
    cairo_fill(cr);
    cairo_set_source_surface(cr, reference, 0, 0);
    cairo_paint(cr);
    cairo_set_source_surface(cr, actual, rw + gap, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    return writePNG(out.get(), path);
}

}  // namespace

namespace {

Foundation::Result<PictureComparison> compareSurfaces(const Surface& reference, const Surface& actual, const Tolerance& tolerance, const std::string& diffPath) {
    PictureComparison result;
    result.referenceWidth = cairo_image_surface_get_width(reference.get());
    result.referenceHeight = cairo_image_surface_get_height(reference.get());
    result.actualWidth = cairo_image_surface_get_width(actual.get());
    result.actualHeight = cairo_image_surface_get_height(actual.get());
    if (!result.sameSize()) {
        result.differingPixels = long(std::max(result.referenceWidth * result.referenceHeight, result.actualWidth * result.actualHeight));
        result.largestDifference = 255;
        if (!diffPath.empty()) TRY(writeSideBySide(reference.get(), actual.get(), diffPath));
        result.diffWritten = !diffPath.empty();
        return result;
    }
    const int w = result.actualWidth, h = result.actualHeight;
    // Most snapshots match: equal rows of words are equal pixels, and then no diff is drawn at all.
    const auto row = [](const Surface& s, int y) { return cairo_image_surface_get_data(s.get()) + size_t(y) * size_t(cairo_image_surface_get_stride(s.get())); };
    int y0 = 0;
    while (y0 < h && std::memcmp(row(reference, y0), row(actual, y0), size_t(w) * 4) == 0) ++y0;
    if (y0 == h) return result;
    Surface diff(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h), cairo_surface_destroy);
    uint32_t* out = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(diff.get()));
    const int outStride = cairo_image_surface_get_stride(diff.get()) / 4;
    for (int y = 0; y < h; ++y) {
        const auto* referenceRow = reinterpret_cast<const uint32_t*>(row(reference, y));
        const auto* actualRow = reinterpret_cast<const uint32_t*>(row(actual, y));
        for (int x = 0; x < w; ++x) {
            const uint32_t r = referenceRow[x];
            const int difference = largestChannelDifference(r, actualRow[x]);
            result.largestDifference = std::max(result.largestDifference, difference);
            if (difference > tolerance.channel && !looksTheSame(r, actualRow[x], tolerance)) {
                ++result.differingPixels;
                out[size_t(y) * outStride + x] = 0xFFFF0000u;
            } else {
                // The reference, grey and faded, so the red stands out where it sits.
                const uint32_t grey = uint32_t(straight(r, 16) * 30 + straight(r, 8) * 59 + straight(r, 0) * 11) / 100;
                const uint32_t light = 255 - (255 - grey) / 4;
                out[size_t(y) * outStride + x] = 0xFF000000u | light << 16 | light << 8 | light;
            }
        }
    }
    cairo_surface_mark_dirty(diff.get());
    if (result.differingPixels > 0 && !diffPath.empty()) {
        TRY(writePNG(diff.get(), diffPath));
        result.diffWritten = true;
    }
    return result;
}

// The answer for pictures of different sizes when the reference is too large to decode and show:
// its size from its header, every pixel counted as differing, and no diff picture.
std::optional<PictureComparison> unshownSizeChange(const std::string& referencePath, PictureSize actual) {
    const auto reference = pngHeaderSize(referencePath);
    if (!reference || *reference == actual || (reference->width <= kMaxShownSide && reference->height <= kMaxShownSide)) return std::nullopt;
    PictureComparison result;
    result.referenceWidth = int(std::min<unsigned long long>(reference->width, INT_MAX));
    result.referenceHeight = int(std::min<unsigned long long>(reference->height, INT_MAX));
    result.actualWidth = int(actual.width);
    result.actualHeight = int(actual.height);
    result.differingPixels = long(std::min<unsigned long long>(std::max(reference->width * reference->height, actual.width * actual.height), LONG_MAX));
    result.largestDifference = 255;
    return result;
}

}  // namespace

Foundation::Result<PictureComparison> comparePictureFiles(const std::string& referencePath, const std::string& actualPath, const Tolerance& tolerance,
                                                          const std::string& diffPath) {
    // The actual picture is the tool's own drawing: it is read first, and its size decides whether
    // the reference is decoded at all.
    const auto actual = TRY(readPicture(actualPath));
    const PictureSize actualSize{(unsigned long long)cairo_image_surface_get_width(actual.get()), (unsigned long long)cairo_image_surface_get_height(actual.get())};
    if (auto unshown = unshownSizeChange(referencePath, actualSize)) return *unshown;
    const auto reference = TRY(readPicture(referencePath));
    return compareSurfaces(reference, actual, tolerance, diffPath);
}

// Writing `actual` as PNG and reading it back gives the same premultiplied words (straight channels
// rounded, then multiplied again, come back exactly), so the file round trip is left out.
Foundation::Result<PictureComparison> comparePixels(const std::string& referencePath, const Pixels& actual, const Tolerance& tolerance, const std::string& diffPath) {
    if (auto unshown = unshownSizeChange(referencePath, {(unsigned long long)actual.width, (unsigned long long)actual.height})) return *unshown;
    const auto reference = TRY(readPicture(referencePath));
    // cairo only reads the words here: the const goes for the length of the comparison.
    const Surface drawn(cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(actual.argb.data())),
                                                            CAIRO_FORMAT_ARGB32, actual.width, actual.height, actual.width * 4),
                        cairo_surface_destroy);
    if (cairo_surface_status(drawn.get()) != CAIRO_STATUS_SUCCESS)
        return Foundation::Error::withDescription(std::string("cannot compare the picture: ") + cairo_status_to_string(cairo_surface_status(drawn.get())));
    return compareSurfaces(reference, drawn, tolerance, diffPath);
}

}  // namespace device
