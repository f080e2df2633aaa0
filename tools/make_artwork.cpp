// Draws the extensions' pictures (backgrounds, the front-camera glyph, the locked-camera icon) at
// 3 pixels per point. Run by hand when the artwork changes; the PNGs are committed as resources:
//   build/bin/make_artwork widget/Resources TessiqLockedExtension/Resources
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>

namespace {

void gradientBackground(const std::string& path, double r0, double g0, double b0, double r1, double g1, double b1,
                        double r2, double g2, double b2, unsigned seed) {
    const int w = 1014, h = 474;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(s);
    cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, w, h);
    cairo_pattern_add_color_stop_rgb(p, 0, r0, g0, b0);
    cairo_pattern_add_color_stop_rgb(p, 0.55, r1, g1, b1);
    cairo_pattern_add_color_stop_rgb(p, 1, r2, g2, b2);
    cairo_set_source(cr, p);
    cairo_paint(cr);
    cairo_pattern_destroy(p);
    // Out-of-focus highlights, as a wide-open lens renders distant lights.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> ux(0, w), uy(0, h), ur(18, 90), ua(0.05, 0.22);
    for (int i = 0; i < 26; ++i) {
        double x = ux(rng), y = uy(rng), r = ur(rng), a = ua(rng);
        cairo_pattern_t* glow = cairo_pattern_create_radial(x, y, r * 0.2, x, y, r);
        cairo_pattern_add_color_stop_rgba(glow, 0, 1, 1, 1, a);
        cairo_pattern_add_color_stop_rgba(glow, 0.85, 1, 1, 1, a * 0.8);
        cairo_pattern_add_color_stop_rgba(glow, 1, 1, 1, 1, 0);
        cairo_set_source(cr, glow);
        cairo_arc(cr, x, y, r, 0, 2 * M_PI);
        cairo_fill(cr);
        cairo_pattern_destroy(glow);
    }
    // A soft vignette keeps the white-on-black buttons the brightest thing in the widget.
    cairo_pattern_t* v = cairo_pattern_create_radial(w / 2.0, h / 2.0, h * 0.3, w / 2.0, h / 2.0, w * 0.62);
    cairo_pattern_add_color_stop_rgba(v, 0, 0, 0, 0, 0);
    cairo_pattern_add_color_stop_rgba(v, 1, 0, 0, 0, 0.45);
    cairo_set_source(cr, v);
    cairo_paint(cr);
    cairo_pattern_destroy(v);
    cairo_surface_write_to_png(s, path.c_str());
    cairo_destroy(cr);
    cairo_surface_destroy(s);
}

// A camera body with a lens and two turning arrows around it: the usual sign for "front camera".
void selfieGlyph(const std::string& path) {
    const int size = 180;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(s);
    // Drawn on a 180-pixel grid around (90, 96), then scaled in so that the arrows keep clear of
    // the round button's edge.
    cairo_translate(cr, 90, 90);
    cairo_scale(cr, 0.74, 0.74);
    cairo_translate(cr, -90, -96);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 9);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    const double x = 40, y = 62, w = 100, h = 68, r = 12;
    // The viewfinder hump on top of the body.
    cairo_move_to(cr, 72, y);
    cairo_line_to(cr, 78, y - 12);
    cairo_line_to(cr, 102, y - 12);
    cairo_line_to(cr, 108, y);
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
    cairo_stroke(cr);
    // The lens: a person's head and shoulders, the subject of a selfie.
    cairo_arc(cr, 90, 88, 9, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_arc(cr, 90, 118, 17, M_PI, 2 * M_PI);
    cairo_fill(cr);
    // Turning arrows above and below.
    cairo_set_line_width(cr, 7);
    cairo_arc(cr, 90, 96, 74, -M_PI * 0.80, -M_PI * 0.55);
    cairo_stroke(cr);
    cairo_move_to(cr, 90 + 74 * cos(-M_PI * 0.55) + 14, 96 + 74 * sin(-M_PI * 0.55) - 8);
    cairo_line_to(cr, 90 + 74 * cos(-M_PI * 0.55), 96 + 74 * sin(-M_PI * 0.55));
    cairo_line_to(cr, 90 + 74 * cos(-M_PI * 0.55) + 10, 96 + 74 * sin(-M_PI * 0.55) + 12);
    cairo_stroke(cr);
    cairo_arc(cr, 90, 96, 74, M_PI * 0.20, M_PI * 0.45);
    cairo_stroke(cr);
    cairo_move_to(cr, 90 + 74 * cos(M_PI * 0.45) - 14, 96 + 74 * sin(M_PI * 0.45) + 8);
    cairo_line_to(cr, 90 + 74 * cos(M_PI * 0.45), 96 + 74 * sin(M_PI * 0.45));
    cairo_line_to(cr, 90 + 74 * cos(M_PI * 0.45) - 10, 96 + 74 * sin(M_PI * 0.45) - 12);
    cairo_stroke(cr);
    cairo_surface_write_to_png(s, path.c_str());
    cairo_destroy(cr);
    cairo_surface_destroy(s);
}

// The app's icon: an aperture on a deep blue-to-teal tile.
void appIcon(const std::string& path) {
    const int size = 264;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(s);
    cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, size, size);
    cairo_pattern_add_color_stop_rgb(p, 0, 0.06, 0.16, 0.38);
    cairo_pattern_add_color_stop_rgb(p, 1, 0.05, 0.55, 0.60);
    cairo_set_source(cr, p);
    cairo_paint(cr);
    cairo_pattern_destroy(p);
    const double c = size / 2.0, R = 84;
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_arc(cr, c, c, R, 0, 2 * M_PI);
    cairo_set_line_width(cr, 12);
    cairo_stroke(cr);
    cairo_set_line_width(cr, 9);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    for (int i = 0; i < 6; ++i) {
        double a = i * M_PI / 3;
        cairo_move_to(cr, c + cos(a) * R, c + sin(a) * R);
        cairo_line_to(cr, c + cos(a + 2 * M_PI / 3) * R * 0.42, c + sin(a + 2 * M_PI / 3) * R * 0.42);
    }
    cairo_stroke(cr);
    cairo_surface_write_to_png(s, path.c_str());
    cairo_destroy(cr);
    cairo_surface_destroy(s);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_artwork WIDGET_RESOURCES LOCKED_RESOURCES\n");
        return 2;
    }
    const std::string widget = argv[1], locked = argv[2];
    gradientBackground(widget + "/bg_image1.png", 0.04, 0.10, 0.24, 0.05, 0.30, 0.42, 0.10, 0.55, 0.55, 7);
    gradientBackground(widget + "/bg_image2.png", 0.98, 0.60, 0.25, 0.86, 0.28, 0.42, 0.36, 0.16, 0.52, 11);
    selfieGlyph(widget + "/selfie_image.png");
    appIcon(locked + "/icon_c.png");
    return 0;
}
