// The text engine proper, on HarfBuzz with the system font's files opened directly (no font
// configuration is read or scanned); loaded by the CoreText front on first use.
#include "CoreText/TextEngine.h"

#include <hb.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace CoreText {

namespace {

// A font file opened once for the life of the process; HarfBuzz fonts are safe to share.
class FontFile {
public:
    FontFile(std::string path, int index, bool colour) : m_path(std::move(path)), m_index(index), m_colour(colour) {
        hb_blob_t* blob = hb_blob_create_from_file(m_path.c_str());
        hb_face_t* face = hb_face_create(blob, unsigned(index));
        hb_blob_destroy(blob);
        m_font = hb_font_create(face);
        m_upem = std::max(1u, hb_face_get_upem(face));
        hb_face_destroy(face);
        hb_font_extents_t extents{};
        hb_font_get_h_extents(m_font, &extents);
        m_ascent = double(extents.ascender) / m_upem;
        m_descent = double(-extents.descender) / m_upem;
    }
    hb_font_t* font() const { return m_font; }
    bool covers(hb_codepoint_t c) const {
        hb_codepoint_t glyph = 0;
        return hb_font_get_nominal_glyph(m_font, c, &glyph);
    }
    double scale(double size) const { return size / m_upem; }
    double ascent(double size) const { return m_ascent * size; }
    double descent(double size) const { return m_descent * size; }
    const std::string& path() const { return m_path; }
    int index() const { return m_index; }
    bool colour() const { return m_colour; }

private:
    std::string m_path;
    int m_index;
    bool m_colour;
    hb_font_t* m_font = nullptr;
    unsigned m_upem = 1000;
    double m_ascent = 0.88, m_descent = 0.12;
};

// The face for a weight: the bold file from semibold up, as the nearest of the two installed weights.
const FontFile& primaryFont(Font::Weight weight) {
    static const FontFile regular(QUORVEL_FONT_REGULAR, QUORVEL_FONT_FACE_INDEX, false);
    static const FontFile bold(QUORVEL_FONT_BOLD, QUORVEL_FONT_FACE_INDEX, false);
    return weight >= Font::Weight::semibold ? bold : regular;
}

const FontFile& emojiFont() {
    static const FontFile emoji(QUORVEL_FONT_EMOJI, 0, true);
    return emoji;
}

// Code points that belong to the grapheme before them and keep its font: joiners, variation
// selectors, skin tones, tags, the keycap, combining marks.
bool joinsPrevious(hb_codepoint_t c) {
    return c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0x1F3FB && c <= 0x1F3FF) || (c >= 0xE0020 && c <= 0xE007F) ||
           c == 0x20E3 || (c >= 0x0300 && c <= 0x036F);
}

bool isWhite(hb_codepoint_t c) { return c == ' ' || c == '\t' || c == 0x3000 || c == 0x200B; }

// Scripts whose characters may be broken between (ideographs, kana, hangul, full-width forms, emoji).
bool isIdeographic(hb_codepoint_t c) {
    return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x3FFFF) || (c >= 0x1F000 && c <= 0x1FAFF) ||
           (c >= 0x2600 && c <= 0x27BF);
}

bool closesPunctuation(hb_codepoint_t c) {
    static const char32_t closing[] = U",.;:?!)]}%\u3001\u3002\uFF0C\uFF0E\uFF1A\uFF1B\uFF1F\uFF01\uFF09\u300D\u300F\u3011\u3009\u300B\u3015\u2026\u2025";
    return std::find(std::begin(closing), std::end(closing) - 1, char32_t(c)) != std::end(closing) - 1;
}

bool opensPunctuation(hb_codepoint_t c) {
    static const char32_t opening[] = U"([{\uFF08\u300C\u300E\u3010\u3008\u300A\u3014";
    return std::find(std::begin(opening), std::end(opening) - 1, char32_t(c)) != std::end(opening) - 1;
}

// Decodes one UTF-8 sequence at `i`, moving past it; broken bytes read as U+FFFD.
hb_codepoint_t nextCodePoint(const std::string& s, size_t& i) {
    const auto b = static_cast<unsigned char>(s[i]);
    const int length = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + size_t(length) > s.size()) {
        ++i;
        return 0xFFFD;
    }
    hb_codepoint_t c = length == 1 ? b : b & (0x7F >> length);
    for (int k = 1; k < length; ++k) c = c << 6 | (static_cast<unsigned char>(s[i + size_t(k)]) & 0x3F);
    i += size_t(length);
    return c;
}

struct PlacedGlyph {
    const FontFile* font;
    uint32_t index;
    double advance, xOffset, yOffset;
};

// A grapheme as shaped: its bytes, its glyphs and how lines may break around it.
struct Cluster {
    size_t byteStart = 0, byteEnd = 0;
    size_t glyphStart = 0, glyphEnd = 0;
    double width = 0, ascent = 0, descent = 0;
    hb_codepoint_t first = 0, last = 0;
};

// One paragraph shaped once: clusters in logical order, their glyphs, and prefix widths.
class ShapedParagraph {
public:
    ShapedParagraph(const std::string& text, const TextStyle& style) : m_text(text), m_size(style.font.size) {
        const FontFile& primary = primaryFont(style.font.weight);
        m_emptyAscent = primary.ascent(m_size);
        m_emptyDescent = primary.descent(m_size);
        // Runs of one font: what the primary font lacks comes from the emoji font.
        size_t i = 0;
        const FontFile* current = nullptr;
        size_t runStart = 0;
        while (i < text.size()) {
            const size_t at = i;
            const hb_codepoint_t c = nextCodePoint(text, i);
            const FontFile* font = current && joinsPrevious(c) ? current
                                   : primary.covers(c) || !emojiFont().covers(c) ? &primary
                                                                                 : &emojiFont();
            if (font != current) {
                if (current) shape(*current, runStart, at);
                current = font;
                runStart = at;
            }
        }
        if (current) shape(*current, runStart, text.size());
        m_prefix.assign(m_clusters.size() + 1, 0);
        m_inkEnd.assign(m_clusters.size() + 1, 0);
        for (size_t k = 0; k < m_clusters.size(); ++k) {
            m_prefix[k + 1] = m_prefix[k] + m_clusters[k].width;
            m_inkEnd[k + 1] = isWhite(m_clusters[k].first) ? m_inkEnd[k] : k + 1;
        }
    }

    size_t clusters() const { return m_clusters.size(); }
    size_t inkEnd(size_t a, size_t b) const { return std::max(a, m_inkEnd[b]); }
    double width(size_t a, size_t b) const { return m_prefix[b] - m_prefix[a]; }
    double inkWidth(size_t a, size_t b) const { return width(a, inkEnd(a, b)); }
    // Whether a line may end before cluster `k`.
    bool breakBefore(size_t k) const {
        const Cluster& before = m_clusters[k - 1];
        const Cluster& here = m_clusters[k];
        if (isWhite(here.first)) return false;
        if (isWhite(before.last)) return true;
        if (closesPunctuation(here.first) || opensPunctuation(before.last)) return false;
        if (isIdeographic(before.last) || isIdeographic(here.first)) return true;
        return (before.last == '-' || before.last == 0x2010) && !(here.first >= '0' && here.first <= '9');
    }
    std::pair<double, double> extents(size_t a, size_t b) const {
        if (a == b) return {m_emptyAscent, m_emptyDescent};
        double above = 0, below = 0;
        for (size_t k = a; k < b; ++k) {
            above = std::max(above, m_clusters[k].ascent);
            below = std::max(below, m_clusters[k].descent);
        }
        return {above, below};
    }
    std::string slice(size_t a, size_t b) const {
        if (a == b) return {};
        const size_t from = m_clusters[a].byteStart, to = m_clusters[b - 1].byteEnd;
        return m_text.substr(from, to - from);
    }
    const Cluster& cluster(size_t k) const { return m_clusters[k]; }
    const PlacedGlyph& glyph(size_t g) const { return m_glyphs[g]; }

private:
    void shape(const FontFile& font, size_t start, size_t end) {
        hb_buffer_t* buffer = hb_buffer_create();
        hb_buffer_set_cluster_level(buffer, HB_BUFFER_CLUSTER_LEVEL_MONOTONE_GRAPHEMES);
        hb_buffer_add_utf8(buffer, m_text.data(), int(m_text.size()), unsigned(start), int(end - start));
        hb_buffer_guess_segment_properties(buffer);
        // Lines are laid out left to right; right-to-left scripts keep their logical order.
        hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);
        hb_shape(font.font(), buffer, nullptr, 0);
        unsigned count = 0;
        const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
        const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
        const double scale = font.scale(m_size);
        for (unsigned g = 0; g < count; ++g) {
            // Glyphs of one grapheme come together: a new cluster value starts a new grapheme.
            if (m_clusters.size() == m_runFirstCluster || m_clusters.back().byteStart != infos[g].cluster) {
                Cluster c;
                c.byteStart = infos[g].cluster;
                c.glyphStart = c.glyphEnd = m_glyphs.size();
                c.ascent = font.ascent(m_size);
                c.descent = font.descent(m_size);
                m_clusters.push_back(c);
            }
            m_glyphs.push_back({&font, infos[g].codepoint, positions[g].x_advance * scale, positions[g].x_offset * scale,
                                -positions[g].y_offset * scale});
            m_clusters.back().glyphEnd = m_glyphs.size();
            m_clusters.back().width += positions[g].x_advance * scale;
        }
        hb_buffer_destroy(buffer);
        // Each cluster runs to the next one's start; its first and last code points decide breaks.
        for (size_t k = m_runFirstCluster; k < m_clusters.size(); ++k) {
            Cluster& c = m_clusters[k];
            c.byteEnd = k + 1 < m_clusters.size() ? m_clusters[k + 1].byteStart : end;
            size_t i = c.byteStart;
            c.first = nextCodePoint(m_text, i);
            c.last = c.first;
            while (i < c.byteEnd) c.last = nextCodePoint(m_text, i);
        }
        m_runFirstCluster = m_clusters.size();
    }

    const std::string& m_text;
    double m_size;
    double m_emptyAscent = 0, m_emptyDescent = 0;
    std::vector<Cluster> m_clusters;
    std::vector<PlacedGlyph> m_glyphs;
    std::vector<double> m_prefix;
    std::vector<size_t> m_inkEnd;
    size_t m_runFirstCluster = 0;
};

// Greedy breaking: as much as fits up to the last break opportunity; a word wider than the line
// is cut between graphemes; a line holds at least one grapheme.
std::vector<std::pair<size_t, size_t>> breakParagraph(const ShapedParagraph& shaped, double width) {
    std::vector<std::pair<size_t, size_t>> lines;
    const size_t end = shaped.clusters();
    if (end == 0) return {{0, 0}};
    size_t start = 0;
    while (start < end) {
        size_t lastBreak = 0, lineEnd = 0, fits = start;
        bool all = false;
        for (size_t c = start + 1; c <= end; ++c) {
            if (shaped.inkWidth(start, c) > width) break;
            fits = c;
            if (c == end) {
                all = true;
                break;
            }
            if (shaped.breakBefore(c)) lastBreak = c;
        }
        lineEnd = all ? end : lastBreak > start ? lastBreak : std::max(fits, start + 1);
        lines.push_back({start, lineEnd});
        start = lineEnd;
    }
    return lines;
}

struct Line {
    std::shared_ptr<const ShapedParagraph> paragraph;
    size_t start = 0, end = 0;  // clusters shown
    bool ellipsis = false;
    double width = 0, ascent = 0, descent = 0;
};

struct Composition {
    std::vector<Line> lines;
    bool truncated = false;
    double widest = 0;
};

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

// The ellipsis in the style's font: its width and glyph.
PlacedGlyph ellipsisGlyph(const TextStyle& style) {
    const FontFile& font = primaryFont(style.font.weight);
    hb_codepoint_t glyph = 0;
    hb_font_get_nominal_glyph(font.font(), 0x2026, &glyph);
    return {&font, glyph, hb_font_get_glyph_h_advance(font.font(), glyph) * font.scale(style.font.size), 0, 0};
}

Composition compose(const std::string& text, const TextStyle& style) {
    const double width = style.width ? std::max(0.0, *style.width) : std::numeric_limits<double>::infinity();
    const size_t lineLimit = style.width && style.numberOfLines > 0 ? size_t(style.numberOfLines) : std::numeric_limits<size_t>::max();
    const double heightLimit = style.width && style.height && !style.numberOfLines ? *style.height : std::numeric_limits<double>::infinity();
    Composition result;
    double used = 0;
    for (auto& paragraphText : paragraphsOf(text)) {
        // The paragraph's text lives as long as its lines.
        auto owned = std::make_shared<std::string>(std::move(paragraphText));
        auto shaped = std::shared_ptr<const ShapedParagraph>(new ShapedParagraph(*owned, style), [owned](const ShapedParagraph* p) { delete p; });
        for (auto [start, end] : breakParagraph(*shaped, width)) {
            auto [above, below] = shaped->extents(start, end);
            if (!result.lines.empty() && (result.lines.size() >= lineLimit || used + above + below > heightLimit + 1e-9)) {
                result.truncated = true;
                break;
            }
            used += above + below;
            result.lines.push_back({shaped, start, shaped->inkEnd(start, end), false, shaped->inkWidth(start, end), above, below});
        }
        if (result.truncated) break;
    }
    if (result.truncated && style.width) {
        // The last line shown keeps what fits before "…".
        Line& last = result.lines.back();
        const double ellipsis = ellipsisGlyph(style).advance;
        const double room = width - ellipsis;
        size_t keep = last.start;
        while (keep < last.end && last.paragraph->width(last.start, keep + 1) <= room) ++keep;
        last.end = last.paragraph->inkEnd(last.start, keep);
        last.ellipsis = true;
        last.width = last.paragraph->width(last.start, last.end) + ellipsis;
    }
    for (const auto& line : result.lines) result.widest = std::max(result.widest, line.width);
    return result;
}

double roundedUp(double points) { return std::ceil(points * 1000 - 1e-6) / 1000; }

}  // namespace

ShownText engineShownText(const std::string& text, const TextStyle& style) {
    const Composition composition = compose(text, style);
    ShownText shown;
    double height = 0;
    for (const auto& line : composition.lines) {
        shown.lines.push_back(line.paragraph->slice(line.start, line.end) + (line.ellipsis ? "\u2026" : ""));
        height += line.ascent + line.descent;
    }
    double width = roundedUp(composition.widest);
    if (style.width) width = std::min(width, *style.width);
    shown.size = {width, roundedUp(height)};
    shown.truncated = composition.truncated;
    return shown;
}

std::vector<GlyphRun> enginePlaceGlyphs(const std::string& text, const TextStyle& style, double top, double bottom) {
    const Composition composition = compose(text, style);
    const double block = style.width ? *style.width : composition.widest;
    const double share = style.alignment == TextAlignment::center ? 0.5 : style.alignment == TextAlignment::trailing ? 1 : 0;
    std::vector<GlyphRun> runs;
    auto place = [&](const PlacedGlyph& glyph, double x, double baseline) {
        if (runs.empty() || runs.back().fontFile != glyph.font->path() || runs.back().faceIndex != glyph.font->index()) {
            GlyphRun run;
            run.fontFile = glyph.font->path();
            run.faceIndex = glyph.font->index();
            run.colour = glyph.font->colour();
            run.size = style.font.size;
            runs.push_back(std::move(run));
        }
        runs.back().glyphs.push_back({glyph.index, x + glyph.xOffset, baseline + glyph.yOffset});
    };
    double y = 0;
    for (const auto& line : composition.lines) {
        const double height = line.ascent + line.descent;
        if (y + height >= top && y <= bottom) {
            double x = share * (block - line.width);
            const double baseline = y + line.ascent;
            for (size_t k = line.start; k < line.end; ++k) {
                const Cluster& cluster = line.paragraph->cluster(k);
                for (size_t g = cluster.glyphStart; g < cluster.glyphEnd; ++g) {
                    place(line.paragraph->glyph(g), x, baseline);
                    x += line.paragraph->glyph(g).advance;
                }
            }
            if (line.ellipsis) place(ellipsisGlyph(style), x, baseline);
        }
        y += height;
    }
    return runs;
}

}  // namespace CoreText

extern "C" __attribute__((visibility("default"))) const CoreText::EngineTable* quorvelTextEngine() {
    static const CoreText::EngineTable table{CoreText::engineShownText, CoreText::enginePlaceGlyphs};
    return &table;
}
