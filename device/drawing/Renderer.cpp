// The drawing library, on cairo; loaded by the tool the first time it draws.
#include "drawing/Renderer.h"
#include "drawing/PNGWriter.h"

#include <cairo-svg.h>
#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "CoreText/TextLayout.h"
#include "Foundation/System.h"

namespace device {

namespace fs = std::filesystem;
using CoreGraphics::CGRect;
using CoreGraphics::RenderNode;

namespace {

void setColor(cairo_t* cr, const CoreGraphics::Color& c) { cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.opacity); }

// A rounded rectangle with continuous corners: each corner is a superellipse quadrant that starts
// further along the edge than a circular arc would (about 1.53 times the radius), so the curvature
// grows smoothly instead of jumping. A radius of half the shorter side gives a circle or capsule.
enum class Corners { circular, continuous };

void roundedPath(cairo_t* cr, const CGRect& r, double radius, Corners corners) {
    const double half = std::min(r.width, r.height) / 2;
    radius = std::clamp(radius, 0.0, half);
    cairo_new_path(cr);
    if (radius <= 0) {
        cairo_rectangle(cr, r.x, r.y, r.width, r.height);
        return;
    }
    if (corners == Corners::circular || radius >= half - 1e-9) {
        const double x0 = r.x, y0 = r.y, x1 = r.x + r.width, y1 = r.y + r.height;
        cairo_arc(cr, x1 - radius, y0 + radius, radius, -M_PI / 2, 0);
        cairo_arc(cr, x1 - radius, y1 - radius, radius, 0, M_PI / 2);
        cairo_arc(cr, x0 + radius, y1 - radius, radius, M_PI / 2, M_PI);
        cairo_arc(cr, x0 + radius, y0 + radius, radius, M_PI, 3 * M_PI / 2);
        cairo_close_path(cr);
        return;
    }
    const double extent = std::min(radius * 1.528665, half);
    const double exponent = 2.0 / 5.0;  // superellipse of degree 5
    const int steps = 24;
    // Corner centres and the directions towards the corner, clockwise from the top right.
    struct Corner { double cx, cy, sx, sy; };
    const Corner centres[4] = {{r.x + r.width - extent, r.y + extent, 1, -1},
                               {r.x + r.width - extent, r.y + r.height - extent, 1, 1},
                               {r.x + extent, r.y + r.height - extent, -1, 1},
                               {r.x + extent, r.y + extent, -1, -1}};
    for (int c = 0; c < 4; ++c) {
        const auto& k = centres[c];
        for (int i = 0; i <= steps; ++i) {
            double t = (double(i) / steps) * M_PI / 2;
            // Walk from the horizontal edge to the vertical one (or back), alternating by corner.
            double a = (c % 2 == 0) ? t : M_PI / 2 - t;
            double px = std::pow(std::sin(a), exponent) * extent;
            double py = std::pow(std::cos(a), exponent) * extent;
            cairo_line_to(cr, k.cx + k.sx * px, k.cy + k.sy * py);
        }
    }
    cairo_close_path(cr);
}

// Each picture is decoded once per process, however many surfaces draw it (the gallery draws the
// same backgrounds dozens of times); decoded pictures are kept for the life of the process.
cairo_surface_t* picture(const std::string& bundle, const std::string& name) {
    static std::mutex mutex;
    static std::map<std::pair<std::string, std::string>, cairo_surface_t*> decoded;
    std::lock_guard lock(mutex);
    auto [it, isNew] = decoded.try_emplace({bundle, name}, nullptr);
    if (!isNew || name.find('/') != std::string::npos) return it->second;
    const auto path = fs::path(bundle) / (name + ".png");
    if (!fs::is_regular_file(path)) return nullptr;
    cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    return it->second = surface;
}

// `oneColour`: the picture's shape in white, its colours dropped (an opaque picture in the
// accented mode, which then takes the tint).
void drawImage(cairo_t* cr, const RenderNode& node, const std::string& bundle, bool oneColour) {
    cairo_surface_t* image = picture(bundle, node.name);
    const CGRect& f = node.frame;
    if (!image) {
        // A missing picture shows as a crossed box, so that it cannot pass unnoticed.
        cairo_set_source_rgba(cr, 1, 0, 1, 0.6);
        cairo_rectangle(cr, f.x, f.y, f.width, f.height);
        cairo_move_to(cr, f.x, f.y);
        cairo_line_to(cr, f.x + f.width, f.y + f.height);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        return;
    }
    double w = cairo_image_surface_get_width(image), h = cairo_image_surface_get_height(image);
    if (w <= 0 || h <= 0 || f.width <= 0 || f.height <= 0) return;
    // Stretched to the frame, or in a content mode scaled alike both ways, centred: fit shows all
    // of the picture, fill covers the frame and is cut at it.
    double sx = f.width / w, sy = f.height / h;
    if (node.contentMode) sx = sy = *node.contentMode == CoreGraphics::ContentMode::fit ? std::min(sx, sy) : std::max(sx, sy);
    cairo_save(cr);
    cairo_rectangle(cr, f.x, f.y, f.width, f.height);
    cairo_clip(cr);
    cairo_translate(cr, f.x + (f.width - w * sx) / 2, f.y + (f.height - h * sy) / 2);
    cairo_scale(cr, sx, sy);
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(image);
    // Pictures are drawn near their own size: bilinear is as sharp as the costly convolution there.
    cairo_pattern_set_filter(pattern, CAIRO_FILTER_GOOD);
    if (oneColour) {
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_mask(cr, pattern);
    } else {
        cairo_set_source(cr, pattern);
        cairo_paint(cr);
    }
    cairo_pattern_destroy(pattern);
    cairo_restore(cr);
}

// Font faces for cairo, opened once from the files the text engine placed the glyphs with.
cairo_font_face_t* fontFace(const CoreText::GlyphRun& run) {
    static std::mutex mutex;
    static FT_Library library = nullptr;
    static std::map<std::pair<std::string, int>, cairo_font_face_t*> faces;
    std::lock_guard lock(mutex);
    auto [it, isNew] = faces.try_emplace({run.fontFile, run.faceIndex}, nullptr);
    if (!isNew) return it->second;
    if (!library && FT_Init_FreeType(&library) != 0) return nullptr;
    FT_Face face = nullptr;
    if (FT_New_Face(library, run.fontFile.c_str(), run.faceIndex, &face) != 0) return nullptr;
    // Unhinted outlines, as measured; colour bitmaps for the emoji font.
    return it->second = cairo_ft_font_face_create_for_ft_face(face, FT_LOAD_NO_HINTING | (run.colour ? FT_LOAD_COLOR : 0));
}

void drawText(cairo_t* cr, const RenderNode& node) {
    CoreText::TextStyle style;
    style.font = node.font;
    style.width = node.frame.width + 0.01;
    style.height = node.frame.height + 0.01;
    style.numberOfLines = node.numberOfLines;
    style.alignment = node.textAlignment == "center"     ? CoreText::TextAlignment::center
                      : node.textAlignment == "trailing" ? CoreText::TextAlignment::trailing
                                                         : CoreText::TextAlignment::leading;
    // Only the lines inside what may be painted are placed.
    double left = 0, top = 0, right = 0, bottom = 0;
    cairo_clip_extents(cr, &left, &top, &right, &bottom);
    setColor(cr, node.color);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_set_font_options(cr, options);
    cairo_font_options_destroy(options);
    for (const auto& run : CoreText::placeGlyphs(node.text, style, top - node.frame.y, bottom - node.frame.y)) {
        cairo_font_face_t* face = fontFace(run);
        if (!face) continue;
        cairo_set_font_face(cr, face);
        cairo_set_font_size(cr, run.size);
        std::vector<cairo_glyph_t> glyphs;
        glyphs.reserve(run.glyphs.size());
        for (const auto& g : run.glyphs) glyphs.push_back({g.index, node.frame.x + g.x, node.frame.y + g.y});
        cairo_show_glyphs(cr, glyphs.data(), int(glyphs.size()));
    }
}

// The symbols the extensions use, drawn here since the phone's symbol font is not on this machine.
void drawSymbol(cairo_t* cr, const RenderNode& node) {
    const CGRect& f = node.frame;
    const double cx = f.midX(), cy = f.midY(), radius = std::min(f.width, f.height) * 0.42;
    if (node.name.starts_with("activityIndicator")) {
        // Eight spokes fading round the circle, as the spinner looks in one frame of its turn.
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_width(cr, std::min(f.width, f.height) * 0.09);
        for (int i = 0; i < 8; ++i) {
            double a = -M_PI / 2 + i * M_PI / 4;
            cairo_set_source_rgba(cr, node.color.red, node.color.green, node.color.blue, node.color.opacity * (1.0 - i * 0.1));
            cairo_move_to(cr, cx + std::cos(a) * radius * 0.5, cy + std::sin(a) * radius * 0.5);
            cairo_line_to(cr, cx + std::cos(a) * radius * 1.1, cy + std::sin(a) * radius * 1.1);
            cairo_stroke(cr);
        }
        return;
    }
    setColor(cr, node.color);
    cairo_set_line_width(cr, radius * 0.16);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_new_path(cr);
    cairo_arc(cr, cx, cy, radius, 0, 2 * M_PI);
    cairo_stroke(cr);
    if (node.name == "camera.aperture") {
        // Six blades: each a line from the rim that leans past the centre, leaving a hexagonal hole.
        const double inner = radius * 0.42;
        for (int i = 0; i < 6; ++i) {
            double a = i * M_PI / 3;
            double sx = cx + std::cos(a) * radius, sy = cy + std::sin(a) * radius;
            double ex = cx + std::cos(a + 2 * M_PI / 3) * inner, ey = cy + std::sin(a + 2 * M_PI / 3) * inner;
            cairo_move_to(cr, sx, sy);
            cairo_line_to(cr, ex, ey);
        }
        cairo_set_line_width(cr, radius * 0.11);
        cairo_stroke(cr);
    }
}

}  // namespace

// Each pixel's luminance becomes the opacity of one colour: white for the vibrant material, the
// tint for the accented mode. Black turns see-through, white stays, and no other hue is left.
void applyRenderingMode(cairo_surface_t* surface, const RenderOptions& options) {
    if (!surface || cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE) return;
    cairo_surface_flush(surface);
    const CoreGraphics::Color colour = options.mode == RenderingMode::vibrant ? CoreGraphics::Color::white() : options.tint;
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int width = cairo_image_surface_get_width(surface), height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(data + size_t(y) * size_t(stride));
        for (int x = 0; x < width; ++x) {
            const uint32_t p = row[x];
            const double a = double(p >> 24) / 255;
            if (a <= 0) continue;
            // Premultiplied: the colour is divided by the opacity first.
            const double r = double(p >> 16 & 0xFF) / 255 / a, g = double(p >> 8 & 0xFF) / 255 / a, b = double(p & 0xFF) / 255 / a;
            const double luminance = std::clamp(0.2126 * r + 0.7152 * g + 0.0722 * b, 0.0, 1.0);
            const double opacity = a * luminance * colour.opacity;
            const auto channel = [&](double c) { return uint32_t(std::lround(std::clamp(c * opacity, 0.0, 1.0) * 255)); };
            row[x] = uint32_t(std::lround(opacity * 255)) << 24 | channel(colour.red) << 16 | channel(colour.green) << 8 | channel(colour.blue);
        }
    }
    cairo_surface_mark_dirty(surface);
}

namespace {

// The wallpaper, then the glass where the widget's container background was.
void paintBackdrop(cairo_t* cr, const RenderOptions& options) {
    if (options.backdrop.opacity > 0) {
        setColor(cr, options.backdrop);
        cairo_paint(cr);
    }
    if (!options.glass) return;
    const auto& glass = *options.glass;
    for (const auto& layer : {glass.blurred, glass.tint}) {
        setColor(cr, layer);
        roundedPath(cr, glass.shape.frame, glass.shape.cornerRadius, glass.shape.continuous ? Corners::continuous : Corners::circular);
        cairo_fill(cr);
    }
}

// Draws the nodes with `cr`, whose surface is already scaled to points.
void paintNodes(cairo_t* cr, const std::vector<RenderNode>& nodes, const RenderOptions& options) {
    // With a rendering mode other than full colour, the nodes are drawn on a layer of their own,
    // turned into the mode's material, and only then composed over the backdrop.
    const bool material = options.mode != RenderingMode::fullColor;
    if (!material) paintBackdrop(cr, options);
    if (material) cairo_push_group(cr);
    for (const auto& node : nodes) {
        if (node.type == RenderNode::Type::link) continue;
        cairo_save(cr);
        // Every clip around the node cuts it: cairo intersects successive clips.
        for (const auto& shape : node.enclosingClips) {
            roundedPath(cr, shape.frame, shape.cornerRadius, shape.continuous ? Corners::continuous : Corners::circular);
            cairo_clip(cr);
        }
        if (node.clip) {
            roundedPath(cr, node.clip->frame, node.clip->cornerRadius, node.clip->continuous ? Corners::continuous : Corners::circular);
            cairo_clip(cr);
        }
        switch (node.type) {
        case RenderNode::Type::color:
            setColor(cr, node.color);
            roundedPath(cr, node.frame, node.cornerRadius.value_or(0), Corners::continuous);
            cairo_fill(cr);
            break;
        case RenderNode::Type::image: drawImage(cr, node, options.bundlePath, options.mode == RenderingMode::accented); break;
        case RenderNode::Type::text: drawText(cr, node); break;
        case RenderNode::Type::symbol: drawSymbol(cr, node); break;
        case RenderNode::Type::link: break;
        }
        cairo_restore(cr);
    }
    if (material) {
        cairo_pattern_t* layer = cairo_pop_group(cr);
        cairo_surface_t* drawn = nullptr;
        cairo_pattern_get_surface(layer, &drawn);
        applyRenderingMode(drawn, options);
        paintBackdrop(cr, options);
        cairo_set_source(cr, layer);
        cairo_paint(cr);
        cairo_pattern_destroy(layer);
    }
}

Foundation::Result<void> surfaceStatus(cairo_surface_t* surface) {
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) return {};
    return Foundation::Error::withDescription(std::string("cannot create the picture: ") + cairo_status_to_string(cairo_surface_status(surface)));
}

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

// A picture in memory of the part `area` (in points) at the options' scale, with the nodes drawn on it.
Foundation::Result<Surface> paintedImage(const std::vector<RenderNode>& nodes, const CGRect& area, const RenderOptions& options) {
    const int w = int(std::ceil(area.width * options.scale)), h = int(std::ceil(area.height * options.scale));
    if (w <= 0 || h <= 0 || w > 20000 || h > 20000) return Foundation::Error::withDescription("picture size out of range");
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h), cairo_surface_destroy);
    TRY(surfaceStatus(surface.get()));
    cairo_t* cr = cairo_create(surface.get());
    cairo_scale(cr, options.scale, options.scale);
    cairo_translate(cr, -area.x, -area.y);
    paintNodes(cr, nodes, options);
    cairo_destroy(cr);
    cairo_surface_flush(surface.get());
    return surface;
}

}  // namespace

Foundation::Result<void> drawNodes(const std::vector<RenderNode>& nodes, CoreGraphics::CGSize size, const std::string& path,
                                   const RenderOptions& options) {
    const bool svg = pictureIsSVG(path);
    if (!svg) return writePNG(TRY(paintedImage(nodes, {0, 0, size.width, size.height}, options)).get(), path);
    // Written through a descriptor checked to be a regular file: a FIFO or a device is refused, never waited on.
    auto fd = TRY(Foundation::System::openRegularFileForWriting(path));
    struct Sink {
        int fd;
        const std::string& path;
        int error = 0;  // the errno of a write that failed
    } sink{fd.get(), path};
    const cairo_write_func_t toFile = [](void* closure, const unsigned char* data, unsigned int length) {
        auto& to = *static_cast<Sink*>(closure);
        if (to.error != 0) return CAIRO_STATUS_WRITE_ERROR;
        auto written = Foundation::System::writeAll(to.fd, {reinterpret_cast<const char*>(data), length}, to.path);
        if (!written.ok()) to.error = written.error().posixCode != 0 ? written.error().posixCode : EIO;
        return written.ok() ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
    };
    Surface surface(cairo_svg_surface_create_for_stream(toFile, &sink, size.width, size.height), cairo_surface_destroy);
    TRY(surfaceStatus(surface.get()));
    cairo_t* cr = cairo_create(surface.get());
    paintNodes(cr, nodes, options);
    cairo_destroy(cr);
    cairo_surface_finish(surface.get());
    if (sink.error != 0) return Foundation::Error::withDescription("cannot write " + path + ": " + std::strerror(sink.error));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return Foundation::Error::withDescription("cannot write " + path);
    TRY(fd.close(path));
    return {};
}

Foundation::Result<Pixels> drawPixels(const std::vector<RenderNode>& nodes, CoreGraphics::CGSize size, const RenderOptions& options) {
    const auto surface = TRY(paintedImage(nodes, {0, 0, size.width, size.height}, options));
    Pixels pixels;
    pixels.width = cairo_image_surface_get_width(surface.get());
    pixels.height = cairo_image_surface_get_height(surface.get());
    pixels.argb.resize(size_t(pixels.width) * size_t(pixels.height));
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    const size_t stride = size_t(cairo_image_surface_get_stride(surface.get())), row = size_t(pixels.width) * 4;
    for (int y = 0; y < pixels.height; ++y) std::memcpy(pixels.argb.data() + size_t(y) * size_t(pixels.width), data + size_t(y) * stride, row);
    return pixels;
}

Foundation::Result<void> writePixels(const Pixels& pixels, const std::string& path) {
    // cairo only reads the words here: the const goes for the length of the write.
    Surface surface(cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(pixels.argb.data())), CAIRO_FORMAT_ARGB32,
                                                        pixels.width, pixels.height, pixels.width * 4),
                    cairo_surface_destroy);
    TRY(surfaceStatus(surface.get()));
    return writePNG(surface.get(), path);
}

Foundation::Result<PixelArea> drawArea(const std::vector<RenderNode>& nodes, const CGRect& area, const RenderOptions& options) {
    const auto surface = TRY(paintedImage(nodes, area, options));
    PixelArea pixels;
    pixels.width = cairo_image_surface_get_width(surface.get());
    pixels.height = cairo_image_surface_get_height(surface.get());
    pixels.scale = options.scale;
    pixels.area = area;
    pixels.rgba.resize(size_t(pixels.width) * size_t(pixels.height) * 4);
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    const size_t stride = size_t(cairo_image_surface_get_stride(surface.get()));
    for (int y = 0; y < pixels.height; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * stride);
        for (int x = 0; x < pixels.width; ++x) {
            // Cairo keeps colours multiplied by their opacity; the pixels here are straight.
            const uint32_t p = row[x];
            const unsigned a = p >> 24;
            const auto straight = [a](unsigned c) { return a == 0 ? 0u : std::min(255u, (c * 255 + a / 2) / a); };
            unsigned char* out = &pixels.rgba[(size_t(y) * size_t(pixels.width) + size_t(x)) * 4];
            out[0] = (unsigned char)straight(p >> 16 & 0xFF);
            out[1] = (unsigned char)straight(p >> 8 & 0xFF);
            out[2] = (unsigned char)straight(p & 0xFF);
            out[3] = (unsigned char)a;
        }
    }
    return pixels;
}

}  // namespace device
