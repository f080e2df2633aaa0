// The XML property-list format: <plist> around one value of <dict> (alternating <key> and value),
// <array>, <string>, <integer>, <real>, <true/>, <false/>, <date> and <data> (base64).
//
// A small reader of its own rather than a general XML parser: it knows the five predefined
// entities and character references, skips comments and processing instructions, and counts a
// document that declares entities of its own (an internal DTD subset) as damaged, so nothing is
// ever expanded or fetched. Containers are walked with an explicit stack.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include "Foundation/Base64.h"
#include "Foundation/PropertyList.h"
#include "Foundation/Unicode.h"

namespace Foundation {

namespace {

Error damaged(const std::string& why) { return Error::withDescription("XML property list: " + why); }

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// The document as UTF-8: a byte-order mark or the declaration's encoding says what it is in.
Result<std::string> documentAsUTF8(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) return std::string(bytes.substr(3));
    if (bytes.starts_with("\xFE\xFF") || bytes.starts_with("\xFF\xFE")) {
        auto text = convertToUTF8(bytes.substr(2), bytes[0] == '\xFE' ? "UTF-16BE" : "UTF-16LE");
        if (!text) return damaged("not valid UTF-16");
        return std::move(*text);
    }
    // UTF-16 without a mark still starts with "<" and a zero byte on one side.
    if (bytes.size() >= 2 && (bytes.starts_with(std::string_view("<\0", 2)) || bytes.starts_with(std::string_view("\0<", 2)))) {
        auto text = convertToUTF8(bytes, bytes[0] == '<' ? "UTF-16LE" : "UTF-16BE");
        if (!text) return damaged("not valid UTF-16");
        return std::move(*text);
    }
    if (bytes.starts_with("<?xml")) {
        const auto end = bytes.find("?>");
        const auto declaration = bytes.substr(0, end);
        const auto at = declaration.find("encoding");
        if (at != std::string_view::npos) {
            auto quote = declaration.find_first_of("\"'", at);
            auto close = quote == std::string_view::npos ? quote : declaration.find(declaration[quote], quote + 1);
            if (close == std::string_view::npos) return damaged("bad encoding declaration");
            const std::string encoding = lowercase(std::string(declaration.substr(quote + 1, close - quote - 1)));
            // UTF-8 is kept byte for byte, invalid sequences and all; anything else goes through iconv.
            if (encoding != "utf-8" && encoding != "utf8") {
                auto text = convertToUTF8(bytes, encoding);
                if (!text) return damaged("not valid " + encoding);
                return std::move(*text);
            }
        }
    }
    return std::string(bytes);
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian), for any year.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}

// "YYYY-MM-DDTHH:MM:SSZ", where everything after the year may be left off from the right.
std::optional<PlistDate> parseDate(std::string_view text) {
    int fields[6] = {0, 1, 1, 0, 0, 0};
    const char separators[6] = {0, '-', '-', 'T', ':', ':'};
    size_t at = 0;
    int count = 0;
    for (; count < 6; ++count) {
        if (count > 0) {
            if (at >= text.size() || text[at] != separators[count]) break;
            ++at;
        }
        const size_t width = count == 0 ? 4 : 2;
        if (at + width > text.size()) return std::nullopt;
        auto [end, ec] = std::from_chars(text.data() + at, text.data() + at + width, fields[count]);
        if (ec != std::errc() || end != text.data() + at + width) return std::nullopt;
        at += width;
    }
    if (count == 0 || at + 1 != text.size() || text[at] != 'Z') return std::nullopt;
    if (fields[1] < 1 || fields[1] > 12 || fields[2] < 1 || fields[2] > 31 || fields[3] > 23 || fields[4] > 59 || fields[5] > 59)
        return std::nullopt;
    const int64_t seconds = daysFromCivil(fields[0], unsigned(fields[1]), unsigned(fields[2])) * 86400 + fields[3] * 3600 + fields[4] * 60 + fields[5];
    return PlistDate{double(seconds) - kReferenceDateSince1970};
}

std::optional<PlistValue> parseInteger(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (!negative) return PlistValue(magnitude);
    if (magnitude > uint64_t(INT64_MAX) + 1) return std::nullopt;
    return PlistValue(int64_t(0 - magnitude));
}

std::optional<double> parseReal(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    const std::string lower = lowercase(std::string(text));
    if (lower == "nan" || lower == "+nan" || lower == "-nan") return std::nan("");
    if (lower == "inf" || lower == "+inf" || lower == "infinity" || lower == "+infinity") return INFINITY;
    if (lower == "-inf" || lower == "-infinity") return -INFINITY;
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

class XMLReader {
public:
    explicit XMLReader(std::string text) : m_text(std::move(text)) {}

    Result<PlistValue> read() {
        TRY(skipProlog());
        auto tag = TRY(nextTag());
        bool inPlist = false;
        if (tag.name == "plist" && !tag.closing) {
            if (tag.empty) return damaged("an empty <plist>");
            inPlist = true;
            tag = TRY(nextTag());
        }
        PlistValue root = TRY(readValue(tag));
        if (inPlist) {
            auto end = TRY(nextTag());
            if (end.name != "plist" || !end.closing) return damaged("more than one value in <plist>");
        }
        TRY(skipMisc());
        if (m_at != m_text.size()) return damaged("content after the document");
        return root;
    }

private:
    struct Tag {
        std::string name;
        bool closing = false;
        bool empty = false;  // <name/>
    };
    struct Container {
        PlistValue value;
        std::optional<std::string> key;  // a dictionary's key waiting for its value
    };

    bool startsWith(std::string_view prefix) const { return std::string_view(m_text).substr(m_at).starts_with(prefix); }

    Result<void> skipPast(std::string_view terminator, const char* what) {
        const auto end = m_text.find(terminator, m_at);
        if (end == std::string::npos) return damaged(std::string("an unterminated ") + what);
        m_at = end + terminator.size();
        return {};
    }

    // Whitespace, comments and processing instructions.
    Result<void> skipMisc() {
        while (true) {
            while (m_at < m_text.size() && isSpace(m_text[m_at])) ++m_at;
            if (startsWith("<!--")) TRY(skipPast("-->", "comment"));
            else if (startsWith("<?")) TRY(skipPast("?>", "processing instruction"));
            else return {};
        }
    }

    Result<void> skipProlog() {
        TRY(skipMisc());
        if (startsWith("<!DOCTYPE")) {
            const auto end = m_text.find('>', m_at);
            if (end == std::string::npos) return damaged("an unterminated DOCTYPE");
            // An internal subset is where entities are declared; such documents are refused.
            if (m_text.find('[', m_at) < end) return damaged("the document declares entities");
            m_at = end + 1;
            TRY(skipMisc());
        }
        return {};
    }

    // The next tag, skipping comments and processing instructions; text between tags must be space.
    Result<Tag> nextTag() {
        TRY(skipMisc());
        if (m_at >= m_text.size() || m_text[m_at] != '<') return damaged(m_at >= m_text.size() ? "the document ends early" : "text outside a value");
        if (startsWith("<!")) return damaged("unexpected declaration or CDATA");
        const auto end = m_text.find('>', m_at);
        if (end == std::string::npos) return damaged("an unterminated tag");
        std::string_view inside = std::string_view(m_text).substr(m_at + 1, end - m_at - 1);
        m_at = end + 1;
        Tag tag;
        if (inside.starts_with('/')) {
            tag.closing = true;
            inside.remove_prefix(1);
        } else if (inside.ends_with('/')) {
            tag.empty = true;
            inside.remove_suffix(1);
        }
        const auto nameEnd = std::find_if(inside.begin(), inside.end(), isSpace);
        tag.name.assign(inside.begin(), nameEnd);
        if (tag.name.empty()) return damaged("a tag without a name");
        return tag;
    }

    // The text of an element up to its closing tag, with references, CDATA and line ends resolved.
    Result<std::string> readText(const std::string& element) {
        std::string out;
        while (true) {
            if (m_at >= m_text.size()) return damaged("<" + element + "> is not closed");
            const char c = m_text[m_at];
            if (c == '<') {
                if (startsWith("<![CDATA[")) {
                    const auto end = m_text.find("]]>", m_at);
                    if (end == std::string::npos) return damaged("an unterminated CDATA section");
                    out.append(m_text, m_at + 9, end - m_at - 9);
                    m_at = end + 3;
                    continue;
                }
                if (startsWith("<!--")) { TRY(skipPast("-->", "comment")); continue; }
                if (startsWith("<?")) { TRY(skipPast("?>", "processing instruction")); continue; }
                auto tag = TRY(nextTag());
                if (!tag.closing || tag.name != element) return damaged("<" + element + "> holds an element");
                return out;
            }
            if (c == '&') {
                TRY(readReference(out));
                continue;
            }
            if (c == '\r') {
                // XML reads every line end as a line feed.
                out += '\n';
                m_at += m_at + 1 < m_text.size() && m_text[m_at + 1] == '\n' ? 2 : 1;
                continue;
            }
            out += c;
            ++m_at;
        }
    }

    Result<void> readReference(std::string& out) {
        const auto end = m_text.find(';', m_at);
        if (end == std::string::npos || end - m_at > 12) return damaged("a bad reference");
        const std::string name = m_text.substr(m_at + 1, end - m_at - 1);
        m_at = end + 1;
        if (name == "lt") out += '<';
        else if (name == "gt") out += '>';
        else if (name == "amp") out += '&';
        else if (name == "quot") out += '"';
        else if (name == "apos") out += '\'';
        else if (name.size() > 1 && name[0] == '#') {
            const bool hex = name[1] == 'x';
            const std::string_view digits = std::string_view(name).substr(hex ? 2 : 1);
            uint32_t code = 0;
            auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
            if (digits.empty() || ec != std::errc() || ptr != digits.data() + digits.size() || code > 0x10FFFF)
                return damaged("a bad character reference");
            // Kept even where XML would refuse it (a surrogate, NUL): the text is the writer's.
            appendUTF8(out, code);
        } else {
            return damaged("an undeclared entity &" + name + ";");
        }
        return {};
    }

    // Reads the value that `tag` opens; containers are pushed and filled by the loop.
    Result<PlistValue> readValue(Tag tag) {
        std::vector<Container> stack;
        while (true) {
            std::optional<PlistValue> finished;
            if (tag.closing) {
                if (stack.empty()) return damaged("an unexpected </" + tag.name + ">");
                const bool isArray = stack.back().value.is<PlistArray>();
                if (tag.name != (isArray ? "array" : "dict")) return damaged("</" + tag.name + "> closes a different element");
                if (stack.back().key) return damaged("a <key> without a value");
                finished = std::move(stack.back().value);
                stack.pop_back();
            } else if (!stack.empty() && stack.back().value.is<PlistDictionary>() && !stack.back().key) {
                if (tag.name != "key") return damaged("a dictionary value without a <key>");
                stack.back().key = tag.empty ? std::string() : TRY(readText("key"));
            } else if (tag.name == "array" || tag.name == "dict") {
                PlistValue empty = tag.name == "array" ? PlistValue(PlistArray{}) : PlistValue(PlistDictionary{});
                if (tag.empty) {
                    finished = std::move(empty);
                } else {
                    if (stack.size() >= kMaxPlistDepth) return damaged("nesting deeper than " + std::to_string(kMaxPlistDepth) + " levels");
                    stack.emplace_back();
                    stack.back().value = std::move(empty);
                }
            } else {
                finished = TRY(readScalar(tag));
            }

            if (finished) {
                if (stack.empty()) return std::move(*finished);
                Container& parent = stack.back();
                if (auto* array = parent.value.get<PlistArray>()) {
                    array->push_back(std::move(*finished));
                } else {
                    // A repeated key keeps its last value, as other readers do.
                    parent.value.get<PlistDictionary>()->insert_or_assign(std::move(*parent.key), std::move(*finished));
                    parent.key.reset();
                }
            }
            tag = TRY(nextTag());
        }
    }

    Result<PlistValue> readScalar(const Tag& tag) {
        if (tag.name == "true" || tag.name == "false") {
            if (!tag.empty) {
                auto text = TRY(readText(tag.name));
                if (text.find_first_not_of(" \t\r\n") != std::string::npos) return damaged("<" + tag.name + "> holds text");
            }
            return PlistValue(tag.name == "true");
        }
        const std::string text = tag.empty ? std::string() : TRY(readText(tag.name));
        if (tag.name == "string") return PlistValue(text);
        if (tag.name == "integer") {
            auto value = parseInteger(text);
            if (!value) return damaged("a bad <integer> \"" + text.substr(0, 40) + "\"");
            return std::move(*value);
        }
        if (tag.name == "real") {
            auto value = parseReal(text);
            if (!value) return damaged("a bad <real> \"" + text.substr(0, 40) + "\"");
            return PlistValue(*value);
        }
        if (tag.name == "date") {
            auto value = parseDate(text);
            if (!value) return damaged("a bad <date> \"" + text.substr(0, 40) + "\"");
            return PlistValue(*value);
        }
        if (tag.name == "data") {
            auto bytes = base64Decode(text, Base64Spaces::skip);
            if (!bytes) return damaged("<data> that is not base64");
            return PlistValue(PlistData{std::move(*bytes)});
        }
        return damaged("an unknown element <" + tag.name + ">");
    }

    std::string m_text;
    size_t m_at = 0;
};

}  // namespace

Result<PlistValue> parseXMLPropertyList(std::string_view bytes) { return XMLReader(TRY(documentAsUTF8(bytes))).read(); }

}  // namespace Foundation
