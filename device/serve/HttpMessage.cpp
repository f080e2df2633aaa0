// The parts of a request the application reads, decoded once.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>

#include "HttpServer.h"

namespace device {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::string> HttpRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (equalsIgnoringCase(key, name)) return value;
    return std::nullopt;
}

std::optional<std::string> HttpRequest::param(std::string_view name) const {
    for (const auto& [key, value] : query)
        if (key == name) return value;
    return std::nullopt;
}

std::optional<std::string> percentDecoded(std::string_view text, DecodeAs as) {
    const bool isPath = as == DecodeAs::path;
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size()) return std::nullopt;
            const int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            c = char(high * 16 + low);
            i += 2;
        } else if (c == '+' && !isPath) {
            c = ' ';
        }
        if (c == '\0' || (isPath && (static_cast<unsigned char>(c) < 0x20 || c == 0x7f))) return std::nullopt;
        out += c;
    }
    return out;
}

TransferCoding transferCodingOf(const std::vector<std::string_view>& fields) {
    if (fields.empty()) return TransferCoding::none;
    // The fields make one comma-separated list; empty elements are allowed and mean nothing.
    std::vector<std::string_view> codings;
    for (std::string_view field : fields) {
        while (true) {
            const size_t comma = std::min(field.find(','), field.size());
            std::string_view coding = field.substr(0, comma);
            while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t')) coding.remove_prefix(1);
            while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t')) coding.remove_suffix(1);
            if (!coding.empty()) codings.push_back(coding);
            if (comma == field.size()) break;
            field.remove_prefix(comma + 1);
        }
    }
    // "chunked;x=1" is not chunked as the parser reads it: only the bare name ends a body.
    if (codings.empty() || !equalsIgnoringCase(codings.back(), "chunked")) return TransferCoding::unframed;
    return codings.size() == 1 ? TransferCoding::chunked : TransferCoding::unsupported;
}

DeadStreamProbes deadStreamProbes(const ServerLimits& limits) {
    const auto milliseconds = limits.deadStreamTimeout.count();
    const int seconds = int(std::clamp<std::int64_t>(milliseconds / 1000, 1, 24 * 3600));
    const std::int64_t afterHeartbeat = milliseconds - limits.heartbeat.count();
    return {std::max(1, seconds / 2), std::max(1, seconds / 6), 3, int(std::clamp<std::int64_t>(afterHeartbeat, 1000, std::numeric_limits<int>::max()))};
}

bool framingLineEndsBare(std::string_view pending) {
    // The CRLF that ends a chunk's data comes before the next size line.
    if (pending.starts_with("\r\n")) pending.remove_prefix(2);
    const auto feed = pending.find('\n');
    return feed != std::string_view::npos && (feed == 0 || pending[feed - 1] != '\r');
}

}  // namespace device
