#include "CoreText/TextLayout.h"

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

// The text in the style's font, one line a paragraph: Pango wraps nothing, the lines are ours.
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
    switch (style.alignment) {
    case TextAlignment::leading: pango_layout_set_alignment(layout.get(), PANGO_ALIGN_LEFT); break;
    case TextAlignment::center: pango_layout_set_alignment(layout.get(), PANGO_ALIGN_CENTER); break;
    case TextAlignment::trailing: pango_layout_set_alignment(layout.get(), PANGO_ALIGN_RIGHT); break;
    }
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

        PangoLayoutIter* iter = pango_layout_get_iter(layout);
        do {
            if (!pango_layout_iter_get_run_readonly(iter)) continue;  // the end of a line
            PangoRectangle logical;
            pango_layout_iter_get_cluster_extents(iter, nullptr, &logical);
            m_advance[size_t(charOfByte[size_t(pango_layout_iter_get_index(iter))])] += logical.width;
        } while (pango_layout_iter_next_cluster(iter));
        pango_layout_iter_free(iter);

        iter = pango_layout_get_iter(layout);
        do {
            PangoLayoutRun* run = pango_layout_iter_get_run_readonly(iter);
            if (!run) continue;
            PangoRectangle logical;
            pango_layout_iter_get_run_extents(iter, nullptr, &logical);
            const int baseline = pango_layout_iter_get_baseline(iter);
            const int above = baseline - logical.y, below = logical.y + logical.height - baseline;
            const int first = charOfByte[size_t(run->item->offset)], last = charOfByte[size_t(run->item->offset + run->item->length)];
            for (int c = first; c < last; ++c) {
                m_ascent[size_t(c)] = std::max(m_ascent[size_t(c)], above);
                m_descent[size_t(c)] = std::max(m_descent[size_t(c)], below);
            }
        } while (pango_layout_iter_next_run(iter));
        pango_layout_iter_free(iter);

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
    int start = 0, end = 0;
    int height = 0;  // Pango units
};

// Greedy breaking of one paragraph [start, end) at `width`: as much as fits up to the last break
// opportunity; a word wider than the line is cut between graphemes; a line holds at least one grapheme.
void breakParagraph(const ShapedText& shaped, int start, int end, int64_t width, int emptyHeight, std::vector<Line>& lines) {
    if (start == end) {
        lines.push_back({start, end, emptyHeight});
        return;
    }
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
        lines.push_back({start, lineEnd, shaped.height(start, lineEnd)});
        start = lineEnd;
    }
}

struct Composition {
    std::vector<std::string> lines;
    bool truncated = false;
    bool asWritten = false;  // nothing broken or cut: the plain layout shows it
};

int64_t pangoUnits(double points) { return int64_t(std::floor(points * PANGO_SCALE)); }

Composition compose(PangoContext* context, PangoLayout* plain, const std::string& text, const TextStyle& style) {
    Composition result;
    PangoRectangle logical;
    pango_layout_get_extents(plain, nullptr, &logical);
    const int64_t width = style.width ? pangoUnits(*style.width) : std::numeric_limits<int64_t>::max();
    const int paragraphs = pango_layout_get_line_count(plain);
    // One line that fits needs no breaking (and keeps a label's ideal measurement cheap).
    if (!style.width || (logical.width <= width && paragraphs == 1)) {
        result.asWritten = true;
        return result;
    }
    const ShapedText shaped(plain, text);

    // Paragraphs as Pango found them, one line each in the plain layout.
    std::vector<Line> lines;
    for (GSList* item = pango_layout_get_lines_readonly(plain); item; item = item->next) {
        auto* line = static_cast<PangoLayoutLine*>(item->data);
        PangoRectangle extents;
        pango_layout_line_get_extents(line, nullptr, &extents);
        const int start = shaped.charOfByteOffset(line->start_index), end = shaped.charOfByteOffset(line->start_index + line->length);
        breakParagraph(shaped, start, end, width, extents.height, lines);
    }
    size_t shown = lines.size();
    if (style.width && style.numberOfLines > 0) shown = std::min(shown, size_t(style.numberOfLines));
    if (style.width && style.height && !style.numberOfLines) {
        const int64_t limit = pangoUnits(*style.height);
        int64_t used = 0;
        size_t fit = 0;
        while (fit < shown && used + lines[fit].height <= limit) used += lines[fit++].height;
        shown = std::max<size_t>(1, fit);
    }
    shown = std::max<size_t>(std::min<size_t>(1, lines.size()), shown);
    result.truncated = shown < lines.size();
    result.asWritten = !result.truncated && int(lines.size()) == paragraphs && logical.width <= width;

    for (size_t i = 0; i < shown; ++i) result.lines.push_back(shaped.slice(lines[i].start, shaped.inkEnd(lines[i].start, lines[i].end)));
    if (result.truncated && style.width) {
        // The last line shown keeps what fits before "…".
        const Line& last = lines[shown - 1];
        LayoutPtr ellipsis = plainLayout(context, "\u2026", style);
        PangoRectangle e;
        pango_layout_get_extents(ellipsis.get(), nullptr, &e);
        int keep = last.start;
        for (int c = last.start + 1; c <= last.end; ++c) {
            if (shaped.inkWidth(last.start, c) + e.width > width) break;
            if (c == last.end || shaped.graphemeBefore(c)) keep = c;
        }
        result.lines.back() = shaped.slice(last.start, shaped.inkEnd(last.start, keep)) + "\u2026";
    }
    return result;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) text += '\n';
        text += lines[i];
    }
    return text;
}

// The layout that shows the text: the plain one when nothing was broken, else one made of the lines.
struct Shown {
    LayoutPtr layout;
    Composition composition;
};

Shown shownLayout(PangoContext* context, const std::string& text, const TextStyle& style) {
    LayoutPtr plain = plainLayout(context, text, style);
    Composition composition = compose(context, plain.get(), text, style);
    if (composition.asWritten) return {std::move(plain), std::move(composition)};
    return {plainLayout(context, joined(composition.lines), style), std::move(composition)};
}

double points(int units) { return std::ceil(double(units) / PANGO_SCALE * 1000) / 1000; }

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

}  // namespace

ShownText shownText(const std::string& text, const TextStyle& style) {
    std::lock_guard lock(measuringLock());
    Shown shown = shownLayout(measuringContext(), text, style);
    PangoRectangle logical{};
    pango_layout_get_extents(shown.layout.get(), nullptr, &logical);
    double width = points(logical.width);
    if (style.width) width = std::min(width, *style.width);
    ShownText result;
    result.size = {width, points(logical.height)};
    result.truncated = shown.composition.truncated;
    if (shown.composition.asWritten) {
        for (GSList* item = pango_layout_get_lines_readonly(shown.layout.get()); item; item = item->next) {
            auto* line = static_cast<PangoLayoutLine*>(item->data);
            result.lines.push_back(text.substr(size_t(line->start_index), size_t(line->length)));
        }
    } else {
        result.lines = std::move(shown.composition.lines);
    }
    return result;
}

CGSize measureText(const std::string& text, const TextStyle& style) { return shownText(text, style).size; }

void drawText(cairo_t* cr, double x, double y, const std::string& text, const TextStyle& style) {
    PangoContext* context = pango_cairo_create_context(cr);
    configureTextContext(context);
    Shown shown = shownLayout(context, text, style);
    if (style.width && style.alignment != TextAlignment::leading) {
        // The lines are aligned with each other by Pango; the block goes where the width puts it.
        PangoRectangle logical{};
        pango_layout_get_extents(shown.layout.get(), nullptr, &logical);
        const double room = *style.width - double(logical.width) / PANGO_SCALE;
        x += style.alignment == TextAlignment::center ? room / 2 : room;
    }
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, shown.layout.get());
    g_object_unref(context);
}

}  // namespace CoreText
