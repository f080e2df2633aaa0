#include "Foundation/Strings.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace Foundation {

namespace {

void appendUtf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

enum class ByteOrder { littleEndian, bigEndian };

std::optional<std::string> utf16ToUtf8(const std::string& bytes, ByteOrder order) {
    if (bytes.size() % 2) return std::nullopt;
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 2) {
        auto unit = [&](size_t at) {
            uint8_t a = uint8_t(bytes[at]), b = uint8_t(bytes[at + 1]);
            return uint32_t(order == ByteOrder::bigEndian ? (a << 8 | b) : (b << 8 | a));
        };
        uint32_t code = unit(i);
        if (code >= 0xD800 && code < 0xDC00) {
            if (i + 3 >= bytes.size()) return std::nullopt;
            uint32_t low = unit(i + 2);
            if (low < 0xDC00 || low >= 0xE000) return std::nullopt;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        } else if (code >= 0xDC00 && code < 0xE000) {
            return std::nullopt;
        }
        appendUtf8(out, code);
    }
    return out;
}

class StringsParser {
public:
    explicit StringsParser(const std::string& text) : m_text(text) {}

    std::optional<StringsTable> parse() {
        StringsTable table;
        for (;;) {
            if (!skipSpaceAndComments()) return std::nullopt;
            if (atEnd()) return table;
            auto key = quoted();
            if (!key || !skipSpaceAndComments()) return std::nullopt;
            std::string value;
            if (peek() == '=') {
                ++m_at;
                if (!skipSpaceAndComments()) return std::nullopt;
                auto text = quoted();
                if (!text || !skipSpaceAndComments()) return std::nullopt;
                value = *text;
            } else {
                value = *key;  // `"key";` maps a key to itself
            }
            if (peek() != ';') return std::nullopt;
            ++m_at;
            table[*key] = value;
        }
    }

private:
    bool atEnd() const { return m_at >= m_text.size(); }
    char peek() const { return atEnd() ? '\0' : m_text[m_at]; }

    // False on a comment that never closes.
    bool skipSpaceAndComments() {
        while (!atEnd()) {
            char c = m_text[m_at];
            if (std::isspace(static_cast<unsigned char>(c))) {
                ++m_at;
            } else if (m_text.compare(m_at, 2, "/*") == 0) {
                auto end = m_text.find("*/", m_at + 2);
                if (end == std::string::npos) return false;
                m_at = end + 2;
            } else if (m_text.compare(m_at, 2, "//") == 0) {
                auto end = m_text.find('\n', m_at);
                m_at = end == std::string::npos ? m_text.size() : end + 1;
            } else {
                break;
            }
        }
        return true;
    }

    std::optional<std::string> quoted() {
        if (peek() != '"') return std::nullopt;
        ++m_at;
        std::string out;
        while (!atEnd()) {
            char c = m_text[m_at++];
            if (c == '"') return out;
            if (c != '\\') { out += c; continue; }
            if (atEnd()) return std::nullopt;
            char e = m_text[m_at++];
            switch (e) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'U':
            case 'u': {
                auto code = hex4();
                if (!code) return std::nullopt;
                uint32_t value = *code;
                if (value >= 0xD800 && value < 0xDC00 && m_text.compare(m_at, 2, "\\U") == 0) {
                    m_at += 2;
                    auto low = hex4();
                    if (!low || *low < 0xDC00 || *low >= 0xE000) return std::nullopt;
                    value = 0x10000 + ((value - 0xD800) << 10) + (*low - 0xDC00);
                } else if (value >= 0xD800 && value < 0xE000) {
                    return std::nullopt;
                }
                appendUtf8(out, value);
                break;
            }
            default: out += e;  // \" \\ \' and any other escaped character stand for themselves
            }
        }
        return std::nullopt;
    }

    std::optional<uint32_t> hex4() {
        if (m_at + 4 > m_text.size()) return std::nullopt;
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            char c = m_text[m_at + i];
            if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
            value = value * 16 + uint32_t(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10));
        }
        m_at += 4;
        return value;
    }

    const std::string& m_text;
    size_t m_at = 0;
};

}  // namespace

std::optional<StringsTable> parseStringsFile(const std::string& bytes) {
    std::string text;
    if (bytes.size() >= 2 && uint8_t(bytes[0]) == 0xFF && uint8_t(bytes[1]) == 0xFE) {
        auto converted = utf16ToUtf8(bytes.substr(2), ByteOrder::littleEndian);
        if (!converted) return std::nullopt;
        text = std::move(*converted);
    } else if (bytes.size() >= 2 && uint8_t(bytes[0]) == 0xFE && uint8_t(bytes[1]) == 0xFF) {
        auto converted = utf16ToUtf8(bytes.substr(2), ByteOrder::bigEndian);
        if (!converted) return std::nullopt;
        text = std::move(*converted);
    } else if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        text = bytes.substr(3);
    } else {
        text = bytes;
    }
    return StringsParser(text).parse();
}

std::string formatString(const std::string& format, const std::vector<std::string>& arguments) {
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') { out += format[i]; continue; }
        if (i + 1 < format.size() && format[i + 1] == '%') { out += '%'; ++i; continue; }
        if (i + 1 < format.size() && format[i + 1] == '@') {
            if (next < arguments.size()) out += arguments[next];
            ++next;
            ++i;
            continue;
        }
        // Positional form: %<n>$@
        size_t j = i + 1;
        size_t position = 0;
        while (j < format.size() && std::isdigit(static_cast<unsigned char>(format[j]))) {
            position = std::min<size_t>(position * 10 + size_t(format[j] - '0'), 1000000);
            ++j;
        }
        if (j > i + 1 && j + 1 < format.size() && format[j] == '$' && format[j + 1] == '@') {
            if (position >= 1 && position <= arguments.size()) out += arguments[position - 1];
            i = j + 1;
            continue;
        }
        out += '%';  // an unsupported specifier is kept as text
    }
    return out;
}

}  // namespace Foundation
