#include "Foundation/Unicode.h"

#include <cerrno>
#include <iconv.h>

namespace Foundation {

namespace {

// Reads one code point of UTF-8 at `at`; its length in bytes, or 0 when the sequence is invalid.
// Surrogates count as code points here (the caller decides whether they are welcome).
size_t decodeUTF8(std::string_view text, size_t at, uint32_t& codePoint) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned lead = byte(at);
    size_t length = 0;
    uint32_t minimum = 0;
    if (lead < 0x80) { codePoint = lead; return 1; }
    if (lead >= 0xC2 && lead < 0xE0) { length = 2; codePoint = lead & 0x1F; minimum = 0x80; }
    else if (lead >= 0xE0 && lead < 0xF0) { length = 3; codePoint = lead & 0x0F; minimum = 0x800; }
    else if (lead >= 0xF0 && lead < 0xF5) { length = 4; codePoint = lead & 0x07; minimum = 0x10000; }
    else return 0;
    if (at + length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        codePoint = codePoint << 6 | (byte(at + i) & 0x3F);
    }
    if (codePoint < minimum || codePoint > 0x10FFFF) return 0;
    return length;
}

bool isSurrogate(uint32_t codePoint) { return codePoint >= 0xD800 && codePoint < 0xE000; }

}  // namespace

void appendUTF8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | c >> 6);
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | c >> 12);
        out += char(0x80 | (c >> 6 & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | c >> 18);
        out += char(0x80 | (c >> 12 & 0x3F));
        out += char(0x80 | (c >> 6 & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

bool isValidUTF8(std::string_view text) {
    for (size_t at = 0; at < text.size();) {
        uint32_t c = 0;
        const size_t length = decodeUTF8(text, at, c);
        if (length == 0 || isSurrogate(c)) return false;
        at += length;
    }
    return true;
}

std::string validUTF8(std::string_view text) {
    if (isValidUTF8(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    for (size_t at = 0; at < text.size();) {
        uint32_t c = 0;
        const size_t length = decodeUTF8(text, at, c);
        if (length == 0 || isSurrogate(c)) {
            out += "\xEF\xBF\xBD";
            at += length == 0 ? 1 : length;
        } else {
            out.append(text.substr(at, length));
            at += length;
        }
    }
    return out;
}

std::string utf16BigEndianToUTF8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    const size_t units = bytes.size() / 2;
    const auto unit = [&](size_t i) {
        return uint32_t(static_cast<unsigned char>(bytes[2 * i])) << 8 | static_cast<unsigned char>(bytes[2 * i + 1]);
    };
    for (size_t i = 0; i < units; ++i) {
        const uint32_t high = unit(i);
        if (high >= 0xD800 && high < 0xDC00 && i + 1 < units) {
            const uint32_t low = unit(i + 1);
            if (low >= 0xDC00 && low < 0xE000) {
                appendUTF8(out, 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        appendUTF8(out, high);
    }
    return out;
}

std::optional<std::u16string> utf8ToUTF16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    bool afterHighSurrogate = false;
    for (size_t at = 0; at < text.size();) {
        uint32_t c = 0;
        const size_t length = decodeUTF8(text, at, c);
        if (length == 0) return std::nullopt;
        // A high half kept apart from the low half after it would pair with it in UTF-16 and read
        // back as one astral character: such text has no UTF-16 form of its own.
        if (afterHighSurrogate && c >= 0xDC00 && c < 0xE000) return std::nullopt;
        afterHighSurrogate = c >= 0xD800 && c < 0xDC00;
        if (c >= 0x10000) {
            out += char16_t(0xD800 + ((c - 0x10000) >> 10));
            out += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += char16_t(c);
        }
        at += length;
    }
    return out;
}

std::optional<std::string> convertToUTF8(std::string_view bytes, const std::string& encoding) {
    iconv_t converter = ::iconv_open("UTF-8", encoding.c_str());
    if (converter == iconv_t(-1)) return std::nullopt;
    // Grown as the text needs it: most encodings take no more room in UTF-8 than they did.
    std::string out(bytes.size() + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size(), done = 0;
    bool failed = false;
    while (true) {
        char* target = out.data() + done;
        size_t outLeft = out.size() - done;
        const size_t result = ::iconv(converter, &in, &inLeft, &target, &outLeft);
        done = out.size() - outLeft;
        if (result != size_t(-1)) break;
        if (errno != E2BIG) {
            failed = true;
            break;
        }
        out.resize(out.size() + out.size() / 2 + 16);
    }
    ::iconv_close(converter);
    if (failed || inLeft != 0) return std::nullopt;
    out.resize(done);
    return out;
}

}  // namespace Foundation
