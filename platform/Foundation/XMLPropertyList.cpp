// The XML property-list format: <plist> around one value of <dict> (alternating <key> and value),
// <array>, <string>, <integer>, <real>, <true/>, <false/>, <date> and <data> (base64).
//
// A small reader of its own rather than a general XML parser: it knows the five predefined
// entities and character references, skips comments, processing instructions and the DOCTYPE, and
// counts a document that declares entities of its own (in an internal DTD subset) as damaged, so
// nothing is ever expanded or fetched. Containers are walked with an explicit stack.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include "Foundation/AllocationFailure.h"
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

// What the first bytes say a document is written in, by the XML rules' table: a byte-order mark,
// or "<?xml" as it looks in UTF-32, UTF-16 or EBCDIC. None for a document that starts as ASCII
// does (UTF-8 unless its declaration names another encoding).
struct Family {
    const char* encoding = nullptr;
    size_t markLength = 0;
    bool declarationNamesCodePage = false;  // EBCDIC: the first bytes tell the family, not the code page
};

Family detectFamily(std::string_view bytes) {
    using namespace std::literals;
    constexpr std::pair<std::string_view, Family> kStarts[] = {
        {"\x00\x00\xFE\xFF"sv, {"UTF-32BE", 4}}, {"\xFF\xFE\x00\x00"sv, {"UTF-32LE", 4}},  // before UTF-16's marks
        {"\xFE\xFF"sv, {"UTF-16BE", 2}},         {"\xFF\xFE"sv, {"UTF-16LE", 2}},
        {"\xEF\xBB\xBF"sv, {"UTF-8", 3}},
        {"\x00\x00\x00<"sv, {"UTF-32BE", 0}},     {"<\x00\x00\x00"sv, {"UTF-32LE", 0}},
        {"\x00<"sv, {"UTF-16BE", 0}},             {"<\x00"sv, {"UTF-16LE", 0}},
        {"\x4C\x6F\xA7\x94"sv, {"IBM037", 0, true}},  // "<?xm" in EBCDIC
    };
    for (const auto& [start, family] : kStarts)
        if (bytes.starts_with(start)) return family;
    return {};
}

// The encoding that an XML declaration (already readable as ASCII) names, lower case; none when
// it names none.
Result<std::optional<std::string>> declaredEncoding(std::string_view text) {
    if (!text.starts_with("<?xml")) return std::optional<std::string>();
    const auto declaration = text.substr(0, text.find("?>"));
    const auto at = declaration.find("encoding");
    if (at == std::string_view::npos) return std::optional<std::string>();
    const auto quote = declaration.find_first_of("\"'", at);
    const auto close = quote == std::string_view::npos ? quote : declaration.find(declaration[quote], quote + 1);
    if (close == std::string_view::npos) return damaged("bad encoding declaration");
    return std::optional<std::string>(lowercase(std::string(declaration.substr(quote + 1, close - quote - 1))));
}

Result<std::string> converted(std::string_view bytes, const std::string& encoding) {
    auto text = convertToUTF8(bytes, encoding);
    if (!text) return damaged("not valid " + encoding);
    return std::move(*text);
}

// The document as UTF-8: a byte-order mark, the first bytes or the declaration's encoding say what
// it is in; iconv converts any encoding it knows.
Result<std::string> documentAsUTF8(std::string_view bytes) {
    const Family family = detectFamily(bytes);
    if (family.declarationNamesCodePage) {
        // The declaration's own characters are the same in every EBCDIC code page.
        const auto end = bytes.find("\x6F\x6E");  // "?>"
        const auto declaration = TRY(converted(bytes.substr(0, end == std::string_view::npos ? 0 : end + 2), family.encoding));
        const auto named = TRY(declaredEncoding(declaration));
        return converted(bytes, named.value_or(family.encoding));
    }
    // UTF-8 is kept byte for byte, invalid sequences and all.
    if (family.encoding && std::string_view(family.encoding) == "UTF-8") return std::string(bytes.substr(family.markLength));
    // A mark or a wide "<" decides over what the declaration says.
    if (family.encoding) return converted(bytes.substr(family.markLength), family.encoding);
    const auto named = TRY(declaredEncoding(bytes));
    if (named && *named != "utf-8" && *named != "utf8") return converted(bytes, *named);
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

bool isLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int daysInMonth(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// Exactly `width` decimal digits at `at`; none for a sign or anything else.
std::optional<int> digits(std::string_view text, size_t at, size_t width) {
    if (at + width > text.size()) return std::nullopt;
    int value = 0;
    for (size_t i = at; i < at + width; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// "YYYY-MM-DDTHH:MM:SSZ", where everything after the year may be left off from the right. A date
// that does not exist (February 29 of a common year, hour -1, year 0) is refused rather than moved
// to a neighbouring one, as the platform's reader and Python's plistlib refuse it.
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
        auto field = digits(text, at, width);
        if (!field) return std::nullopt;
        fields[count] = *field;
        at += width;
    }
    if (count == 0 || at + 1 != text.size() || text[at] != 'Z') return std::nullopt;
    const auto [year, month, day, hour, minute, second] = fields;
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    const int64_t seconds = daysFromCivil(year, unsigned(month), unsigned(day)) * 86400 + hour * 3600 + minute * 60 + second;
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
            TRY(skipDoctype());
            TRY(skipMisc());
        }
        return {};
    }

    // Moves past the quoted literal that starts at `at`.
    Result<void> skipQuoted(size_t& at) const {
        const auto close = m_text.find(m_text[at], at + 1);
        if (close == std::string::npos) return damaged("an unterminated literal in the DOCTYPE");
        at = close + 1;
        return {};
    }

    // <!DOCTYPE name (PUBLIC|SYSTEM "..." "...")? ([internal subset])? >. Literals and the subset
    // are read by their own rules, so a ">" or "]" inside them ends nothing.
    Result<void> skipDoctype() {
        size_t at = m_at + 9;
        while (at < m_text.size()) {
            const char c = m_text[at];
            if (c == '"' || c == '\'') {
                TRY(skipQuoted(at));
            } else if (c == '[') {
                TRY(skipInternalSubset(++at));
            } else if (c == '>') {
                m_at = at + 1;
                return {};
            } else {
                ++at;
            }
        }
        return damaged("an unterminated DOCTYPE");
    }

    // An internal subset may hold declarations of elements, attributes and notations, comments and
    // processing instructions; those are skipped. Entities are where expansion starts, so a
    // document that declares or references one there is refused.
    Result<void> skipInternalSubset(size_t& at) const {
        const std::string_view text(m_text);
        while (at < text.size()) {
            const std::string_view rest = text.substr(at);
            if (isSpace(rest[0])) {
                ++at;
            } else if (rest[0] == ']') {
                ++at;
                return {};
            } else if (rest.starts_with("<!--") || rest.starts_with("<?")) {
                const std::string_view terminator = rest[1] == '!' ? "-->" : "?>";
                const auto end = text.find(terminator, at + 2);
                if (end == std::string_view::npos) return damaged("an unterminated comment in the DOCTYPE");
                at = end + terminator.size();
            } else if (rest.starts_with("<!ENTITY") || rest[0] == '%') {
                return damaged("the document declares entities");
            } else if (rest.starts_with("<!")) {
                for (at += 2; at < text.size() && text[at] != '>';) {
                    if (text[at] == '"' || text[at] == '\'') TRY(skipQuoted(at));
                    else ++at;
                }
                if (at >= text.size()) return damaged("an unterminated declaration in the DOCTYPE");
                ++at;
            } else {
                return damaged("text inside the DOCTYPE");
            }
        }
        return damaged("an unterminated DOCTYPE");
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
                // <array/> is a level as much as <array></array> is, for the writer and the binary reader alike.
                if (stack.size() >= kMaxPlistDepth) return damaged("nesting deeper than " + std::to_string(kMaxPlistDepth) + " levels");
                PlistValue empty = tag.name == "array" ? PlistValue(PlistArray{}) : PlistValue(PlistDictionary{});
                if (tag.empty) {
                    finished = std::move(empty);
                } else {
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

Result<PlistValue> parseXMLPropertyList(std::string_view bytes) {
    return withoutAllocationFailure("read the property list", [&]() -> Result<PlistValue> { return XMLReader(TRY(documentAsUTF8(bytes))).read(); });
}

}  // namespace Foundation
