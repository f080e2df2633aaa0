// The text engine proper, on Pango; loaded by the CoreText front on first use.
#include "CoreText/TextEngine.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>

namespace CoreText {

namespace {

struct LayoutUnref {
    void operator()(PangoLayout* layout) const { g_object_unref(layout); }
};
using LayoutPtr = std::unique_ptr<PangoLayout, LayoutUnref>;

PangoWeight pangoWeight(Font::Weight weight) {
    switch (weight) {
    case Font::Weight::ultraLight: return PANGO_WEIGHT_ULTRALIGHT;
    case Font::Weight::thin: return PANGO_WEIGHT_THIN;
    case Font::Weight::light: return PANGO_WEIGHT_LIGHT;
    case Font::Weight::regular: return PANGO_WEIGHT_NORMAL;
    case Font::Weight::medium: return PANGO_WEIGHT_MEDIUM;
    case Font::Weight::semibold: return PANGO_WEIGHT_SEMIBOLD;
    case Font::Weight::bold: return PANGO_WEIGHT_BOLD;
    case Font::Weight::heavy: return PANGO_WEIGHT_HEAVY;
    case Font::Weight::black: return PANGO_WEIGHT_ULTRAHEAVY;
    }
    return PANGO_WEIGHT_NORMAL;
}

// Every context here measures at 72 dpi without hinting, so sizes do not depend on the picture's scale.
void configureTextContext(PangoContext* context) {
    pango_cairo_context_set_resolution(context, 72.0);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    pango_context_changed(context);
}

// One line of text in the style's font: Pango wraps nothing, the lines are ours.
LayoutPtr plainLayout(PangoContext* context, const std::string& text, const TextStyle& style) {
    LayoutPtr layout(pango_layout_new(context));
    PangoFontDescription* description = pango_font_description_new();
    pango_font_description_set_family(description, kSystemFontFamily);
    pango_font_description_set_weight(description, pangoWeight(style.font.weight));
    pango_font_description_set_absolute_size(description, style.font.size * PANGO_SCALE);
    pango_layout_set_font_description(layout.get(), description);
    pango_font_description_free(description);
    // The platform never hyphenates a label.
    PangoAttrList* attributes = pango_attr_list_new();
    pango_attr_list_insert(attributes, pango_attr_insert_hyphens_new(FALSE));
    pango_layout_set_attributes(layout.get(), attributes);
    pango_attr_list_unref(attributes);
    pango_layout_set_text(layout.get(), text.data(), int(text.size()));
    return layout;
}

// Per character of a shaped text: its advance and how far its font reaches above and below the
// baseline, in Pango units, with the break opportunities Pango found.
class ShapedText {
public:
    ShapedText(PangoLayout* layout, const std::string& text) : m_text(text) {
        int count = 0;
        m_attrs = pango_layout_get_log_attrs_readonly(layout, &count);
        const int chars = std::max(0, count - 1);
        m_charByte.resize(size_t(chars) + 1);
        std::vector<int> charOfByte(text.size() + 1, 0);
        const char* begin = text.data();
        const char* p = begin;
        for (int c = 0; c < chars; ++c) {
            m_charByte[size_t(c)] = int(p - begin);
            const char* next = g_utf8_next_char(p);
            for (const char* q = p; q < next && size_t(q - begin) < text.size(); ++q) charOfByte[size_t(q - begin)] = c;
            p = next;
        }
        m_charByte[size_t(chars)] = int(text.size());
        charOfByte[text.size()] = chars;
        m_advance.assign(size_t(chars), 0);
        m_ascent.assign(size_t(chars), 0);
        m_descent.assign(size_t(chars), 0);

        // Straight from the glyph runs: Pango's own iterators count characters from the start of a
        // run at every step, which takes time quadratic in a long line.
        for (GSList* item = pango_layout_get_lines_readonly(layout); item; item = item->next) {
            for (GSList* r = static_cast<PangoLayoutLine*>(item->data)->runs; r; r = r->next) {
                auto* run = static_cast<PangoGlyphItem*>(r->data);
                PangoGlyphString* glyphs = run->glyphs;
                for (int g = 0; g < glyphs->num_glyphs; ++g) {
                    const size_t byte = size_t(run->item->offset + glyphs->log_clusters[g]);
                    if (byte < text.size()) m_advance[size_t(charOfByte[byte])] += glyphs->glyphs[g].geometry.width;
                }
                PangoRectangle logical;
                pango_glyph_string_extents(glyphs, run->item->analysis.font, nullptr, &logical);
                const int above = -logical.y, below = logical.y + logical.height;
                const int first = charOfByte[size_t(run->item->offset)], last = charOfByte[size_t(run->item->offset + run->item->length)];
                for (int c = first; c < last; ++c) {
                    m_ascent[size_t(c)] = std::max(m_ascent[size_t(c)], above);
                    m_descent[size_t(c)] = std::max(m_descent[size_t(c)], below);
                }
            }
        }

        m_prefix.assign(size_t(chars) + 1, 0);
        m_inkEnd.assign(size_t(chars) + 1, 0);
        for (int c = 0; c < chars; ++c) {
            m_prefix[size_t(c) + 1] = m_prefix[size_t(c)] + m_advance[size_t(c)];
            m_inkEnd[size_t(c) + 1] = m_attrs[c].is_white ? m_inkEnd[size_t(c)] : c + 1;
        }
    }

    int characters() const { return int(m_advance.size()); }
    int byteOf(int c) const { return m_charByte[size_t(c)]; }
    int charOfByteOffset(int byte) const {
        return int(std::lower_bound(m_charByte.begin(), m_charByte.end(), byte) - m_charByte.begin());
    }
    // The end of [a, b) without the white space it ends in.
    int inkEnd(int a, int b) const { return std::max(a, m_inkEnd[size_t(b)]); }
    int64_t width(int a, int b) const { return m_prefix[size_t(b)] - m_prefix[size_t(a)]; }
    int64_t inkWidth(int a, int b) const { return width(a, inkEnd(a, b)); }
    bool lineBreakBefore(int c) const { return m_attrs[c].is_line_break; }
    bool graphemeBefore(int c) const { return m_attrs[c].is_cursor_position; }
    int height(int a, int b) const {
        int above = 0, below = 0;
        for (int c = a; c < b; ++c) {
            above = std::max(above, m_ascent[size_t(c)]);
            below = std::max(below, m_descent[size_t(c)]);
        }
        return above + below;
    }
    std::string slice(int a, int b) const { return m_text.substr(size_t(byteOf(a)), size_t(byteOf(b) - byteOf(a))); }

private:
    const std::string& m_text;
    const PangoLogAttr* m_attrs = nullptr;
    std::vector<int> m_charByte;
    std::vector<int> m_advance, m_ascent, m_descent;
    std::vector<int64_t> m_prefix;
    std::vector<int> m_inkEnd;
};

struct Line {
    int start = 0, end = 0;  // characters of the paragraph
    int64_t width = 0;       // Pango units, without the white space it ends in
    int height = 0;
};

// Greedy breaking of a paragraph at `width`: as much as fits up to the last break opportunity; a
// word wider than the line is cut between graphemes; a line holds at least one grapheme.
std::vector<Line> breakParagraph(const ShapedText& shaped, int64_t width) {
    std::vector<Line> lines;
    const int end = shaped.characters();
    int start = 0;
    while (start < end) {
        int lastBreak = -1, lastGrapheme = -1, lineEnd = -1;
        for (int c = start + 1; c <= end; ++c) {
            if (shaped.inkWidth(start, c) > width) break;
            if (c == end) {
                lineEnd = end;
                break;
            }
            if (shaped.lineBreakBefore(c)) lastBreak = c;
            if (shaped.graphemeBefore(c)) lastGrapheme = c;
        }
        if (lineEnd < 0) lineEnd = lastBreak > start ? lastBreak : lastGrapheme;
        if (lineEnd <= start) {
            lineEnd = start + 1;
            while (lineEnd < end && !shaped.graphemeBefore(lineEnd)) ++lineEnd;
        }
        lines.push_back({start, lineEnd, shaped.inkWidth(start, lineEnd), shaped.height(start, lineEnd)});
        start = lineEnd;
    }
    return lines;
}

struct ShownLine {
    std::string text;
    int64_t width = 0;  // Pango units
    int height = 0;
};

struct Composition {
    std::vector<ShownLine> lines;
    bool truncated = false;
};

int64_t pangoUnits(double points) { return int64_t(std::floor(points * PANGO_SCALE)); }

// The paragraphs of a text, split where it breaks them ("\n", "\r\n", "\r", U+2029). Each is
// shaped on its own: a Pango layout of many paragraphs takes time quadratic in their number.
std::vector<std::string> paragraphsOf(const std::string& text) {
    std::vector<std::string> paragraphs;
    size_t start = 0;
    for (size_t i = 0; i < text.size();) {
        size_t separator = 0;
        if (text[i] == '\n') separator = 1;
        else if (text[i] == '\r') separator = i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
        else if (text.compare(i, 3, "\u2029") == 0) separator = 3;
        if (!separator) {
            ++i;
            continue;
        }
        paragraphs.push_back(text.substr(start, i - start));
        i += separator;
        start = i;
    }
    paragraphs.push_back(text.substr(start));
    return paragraphs;
}

// The last line shown keeps what fits before "…".
ShownLine ellipsized(PangoContext* context, const ShownLine& line, int64_t width, const TextStyle& style) {
    LayoutPtr ellipsis = plainLayout(context, "\u2026", style);
    PangoRectangle e;
    pango_layout_get_extents(ellipsis.get(), nullptr, &e);
    LayoutPtr plain = plainLayout(context, line.text, style);
    const ShapedText shaped(plain.get(), line.text);
    int keep = 0;
    for (int c = 1; c <= shaped.characters(); ++c) {
        if (shaped.inkWidth(0, c) + e.width > width) break;
        if (c == shaped.characters() || shaped.graphemeBefore(c)) keep = c;
    }
    const int end = shaped.inkEnd(0, keep);
    return {shaped.slice(0, end) + "\u2026", shaped.width(0, end) + e.width, std::max(line.height, e.height)};
}

Composition compose(PangoContext* context, const std::string& text, const TextStyle& style) {
    const int64_t width = style.width ? pangoUnits(*style.width) : std::numeric_limits<int64_t>::max();
    const size_t lineLimit = style.width && style.numberOfLines > 0 ? size_t(style.numberOfLines) : std::numeric_limits<size_t>::max();
    const int64_t heightLimit = style.width && style.height && !style.numberOfLines ? pangoUnits(*style.height) : std::numeric_limits<int64_t>::max();
    Composition result;
    int64_t used = 0;
    // True while there is room for `line`; the first line is always shown.
    auto add = [&](ShownLine line) {
        if (!result.lines.empty() && (result.lines.size() >= lineLimit || used + line.height > heightLimit)) return false;
        used += line.height;
        result.lines.push_back(std::move(line));
        return true;
    };
    for (auto& paragraph : paragraphsOf(text)) {
        LayoutPtr plain = plainLayout(context, paragraph, style);
        PangoRectangle logical;
        pango_layout_get_extents(plain.get(), nullptr, &logical);
        if (logical.width <= width) {
            // Fits as it stands, which keeps a label's ideal measurement to one shaping.
            if (!add({std::move(paragraph), logical.width, logical.height})) result.truncated = true;
        } else {
            const ShapedText shaped(plain.get(), paragraph);
            for (const auto& line : breakParagraph(shaped, width))
                if (!add({shaped.slice(line.start, shaped.inkEnd(line.start, line.end)), line.width, line.height})) {
                    result.truncated = true;
                    break;
                }
        }
        if (result.truncated) break;
    }
    if (result.truncated && style.width) result.lines.back() = ellipsized(context, result.lines.back(), width, style);
    return result;
}

double points(int64_t units) { return std::ceil(double(units) / PANGO_SCALE * 1000) / 1000; }

PangoContext* measuringContext() {
    static PangoContext* context = [] {
        PangoContext* created = pango_font_map_create_context(pango_cairo_font_map_get_default());
        configureTextContext(created);
        return created;
    }();
    return context;
}

// Pango contexts are not thread-safe: the one measuring context is used under this lock.
std::mutex& measuringLock() {
    static std::mutex mutex;
    return mutex;
}

int64_t widest(const Composition& composition) {
    int64_t widest = 0;
    for (const auto& line : composition.lines) widest = std::max(widest, line.width);
    return widest;
}

}  // namespace

ShownText engineShownText(const std::string& text, const TextStyle& style) {
    Composition composition;
    {
        std::lock_guard lock(measuringLock());
        composition = compose(measuringContext(), text, style);
    }
    int64_t height = 0;
    for (const auto& line : composition.lines) height += line.height;
    ShownText result;
    double width = points(widest(composition));
    if (style.width) width = std::min(width, *style.width);
    result.size = {width, points(height)};
    result.truncated = composition.truncated;
    for (auto& line : composition.lines) result.lines.push_back(std::move(line.text));
    return result;
}

void engineDrawText(cairo_t* cr, double x, double y, const std::string& text, const TextStyle& style) {
    PangoContext* context = pango_cairo_create_context(cr);
    configureTextContext(context);
    const Composition composition = compose(context, text, style);
    // Lines are aligned within the width, or without one within the widest line.
    const double block = style.width ? *style.width : double(widest(composition)) / PANGO_SCALE;
    const double share = style.alignment == TextAlignment::center ? 0.5 : style.alignment == TextAlignment::trailing ? 1 : 0;
    double clipTop = 0, clipBottom = 0, ignored = 0;
    cairo_clip_extents(cr, &ignored, &clipTop, &ignored, &clipBottom);
    double top = y;
    for (const auto& line : composition.lines) {
        const double height = double(line.height) / PANGO_SCALE;
        // Lines outside what may be painted are not shaped again.
        if (top + height >= clipTop && top <= clipBottom) {
            LayoutPtr layout = plainLayout(context, line.text, style);
            PangoRectangle logical{};
            pango_layout_get_extents(layout.get(), nullptr, &logical);
            cairo_move_to(cr, x + share * (block - double(logical.width) / PANGO_SCALE), top);
            pango_cairo_show_layout(cr, layout.get());
        }
        top += height;
    }
    g_object_unref(context);
}

}  // namespace CoreText

extern "C" __attribute__((visibility("default"))) const CoreText::EngineTable* quorvelTextEngine() {
    static const CoreText::EngineTable table{CoreText::engineShownText, CoreText::engineDrawText};
    return &table;
}
