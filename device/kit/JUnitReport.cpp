#include "kit/JUnitReport.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "kit/TextFile.h"

namespace device {

namespace {

// The length of the UTF-8 sequence starting at `at` when it is one XML allows, else 0.
size_t validSequence(const std::string& text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char first = byte(at);
    if (first < 0x80) return first >= 0x20 || first == '\t' || first == '\n' || first == '\r' ? 1 : 0;
    const size_t length = first >= 0xF0 && first <= 0xF4 ? 4 : first >= 0xE0 ? 3 : first >= 0xC2 && first < 0xE0 ? 2 : 0;
    if (length == 0 || at + length > text.size()) return 0;
    uint32_t code = first & (0xFF >> (length + 1));
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        code = code << 6 | (byte(at + i) & 0x3F);
    }
    const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE || code == 0xFFFF) return 0;
    return length;
}

std::string xmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const size_t length = validSequence(text, i);
        if (length == 0) {
            out += "\xEF\xBF\xBD";  // U+FFFD
            ++i;
            continue;
        }
        switch (text[i]) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            case '\n': out += "&#10;"; break;
            case '\r': out += "&#13;"; break;
            case '\t': out += "&#9;"; break;
            default: out.append(text, i, length);
        }
        i += length;
    }
    return out;
}

// Element text keeps its line breaks as they are.
std::string xmlText(const std::string& text) {
    std::string escaped = xmlEscape(text);
    for (const auto& [entity, plain] : {std::pair{std::string("&#10;"), std::string("\n")}, std::pair{std::string("&#9;"), std::string("\t")}}) {
        for (size_t at = escaped.find(entity); at != std::string::npos; at = escaped.find(entity, at + plain.size())) escaped.replace(at, entity.size(), plain);
    }
    return escaped;
}

// Seconds as JUnit readers take them: a plain decimal to the millisecond, never negative or not a number.
std::string secondsText(double seconds) {
    if (!(seconds > 0) || !std::isfinite(seconds)) return "0.000";
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", seconds);
    return text;
}

}  // namespace

std::string junitDocument(const std::string& suite, const std::vector<JUnitCase>& cases) {
    const auto failures = std::count_if(cases.begin(), cases.end(), [](const JUnitCase& c) { return c.failure.has_value(); });
    const auto skipped = std::count_if(cases.begin(), cases.end(), [](const JUnitCase& c) { return !c.failure && c.skipped; });
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    const std::string counts = " tests=\"" + std::to_string(cases.size()) + "\" failures=\"" + std::to_string(failures) + "\" errors=\"0\" skipped=\"" +
                               std::to_string(skipped) + "\"";
    xml += "<testsuites name=\"" + xmlEscape(suite) + "\"" + counts + ">\n";
    xml += " <testsuite name=\"" + xmlEscape(suite) + "\"" + counts + ">\n";
    for (const auto& c : cases) {
        xml += "  <testcase classname=\"" + xmlEscape(c.className) + "\" name=\"" + xmlEscape(c.name) + "\" time=\"" + secondsText(c.seconds) + "\"";
        if (c.failure) {
            xml += ">\n   <failure message=\"" + xmlEscape(*c.failure) + "\" type=\"failure\">" + xmlText(c.failureText) + "</failure>\n  </testcase>\n";
        } else if (c.skipped) {
            xml += ">\n   <skipped message=\"" + xmlEscape(*c.skipped) + "\"/>\n  </testcase>\n";
        } else {
            xml += "/>\n";
        }
    }
    xml += " </testsuite>\n</testsuites>\n";
    return xml;
}

Foundation::Result<void> writeJUnit(const std::string& path, const std::string& suite, const std::vector<JUnitCase>& cases) {
    return writeTextFile(path, junitDocument(suite, cases));
}

}  // namespace device
