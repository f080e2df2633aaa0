#include "drawing/PNGWriter.h"

#include <png.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Foundation/System.h"

namespace device {

namespace {

// cairo keeps premultiplied native-endian ARGB; PNG wants straight RGBA bytes.
void straightRGBA(const uint32_t* in, int width, unsigned char* out) {
    for (int x = 0; x < width; ++x) {
        const uint32_t p = in[x];
        const unsigned a = p >> 24;
        unsigned char* o = out + 4 * x;
        if (a == 0) {
            std::memset(o, 0, 4);
            continue;
        }
        const auto channel = [a](unsigned c) { return static_cast<unsigned char>(straightChannel(c, a)); };
        o[0] = channel(p >> 16 & 0xFF);
        o[1] = channel(p >> 8 & 0xFF);
        o[2] = channel(p & 0xFF);
        o[3] = static_cast<unsigned char>(a);
    }
}

// libpng's own handlers print to stderr; the caller says what went wrong, once, in its error.
[[noreturn]] void quietError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void quietWarning(png_structp, png_const_charp) {}

// Kept free of objects with destructors: libpng reports errors by longjmp.
bool encode(FILE* file, cairo_surface_t* surface, unsigned char* row) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, quietError, quietWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    const int width = cairo_image_surface_get_width(surface), height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    png_init_io(png, file);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Flat colour left after the SUB filter is runs of zeros: run-length matching finds them without a
    // full search's hash chains, quicker and smaller here than the default strategy.
    png_set_compression_level(png, 1);
    png_set_compression_strategy(png, Z_RLE);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        straightRGBA(reinterpret_cast<const uint32_t*>(data + size_t(y) * size_t(stride)), width, row);
        png_write_row(png, row);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

Foundation::Result<void> writePNG(cairo_surface_t* surface, const std::string& path) {
    using Foundation::Error;
    cairo_surface_flush(surface);
    if (cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE || cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32)
        return Error::withDescription("cannot write " + path + ": not a colour picture");
    auto fd = TRY(Foundation::System::openRegularFileForWriting(path));
    FILE* file = ::fdopen(fd.get(), "wb");
    if (!file) return Error::withDescription("cannot write " + path + ": " + std::strerror(errno));
    fd.release();  // the stream owns it now
    std::vector<unsigned char> row(size_t(cairo_image_surface_get_width(surface)) * 4);
    const bool encoded = encode(file, surface, row.data());
    const int refused = std::ferror(file) ? (errno != 0 ? errno : EIO) : 0;  // a write the disk refused, as libpng met it
    const bool closed = std::fclose(file) == 0;
    if (closed && refused == 0 && encoded) return {};
    if (!closed || refused != 0) return Error::withDescription("cannot write " + path + ": " + std::strerror(closed ? refused : errno));
    return Error::withDescription("cannot write " + path + ": the picture could not be encoded");
}

}  // namespace device
