#include "Foundation/URL.h"

#include <cctype>

namespace Foundation {

namespace {

bool isUnreserved(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(unsigned char c) {
    return c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' || c == '+' ||
           c == ',' || c == ';' || c == '=';
}
bool isHex(unsigned char c) { return std::isxdigit(c) != 0; }

// Characters allowed in a part, beside unreserved, sub-delimiters and percent-escapes.
bool validPart(std::string_view text, std::string_view extra) {
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
            i += 2;
            continue;
        }
        if (isUnreserved(c) || isSubDelim(c) || extra.find(char(c)) != std::string_view::npos) continue;
        return false;
    }
    return true;
}

std::string percentEncodePath(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (isUnreserved(c) || isSubDelim(c) || c == '/' || c == ':' || c == '@') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace

std::string percentDecode(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && isHex(text[i + 1]) && isHex(text[i + 2])) {
            out += char(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::optional<URL> URL::fromString(std::string_view text) {
    if (text.empty()) return std::nullopt;
    URL url;
    std::string_view rest = text;

    auto hash = rest.find('#');
    if (hash != std::string_view::npos) {
        std::string_view fragment = rest.substr(hash + 1);
        if (!validPart(fragment, ":@/?")) return std::nullopt;
        url.m_fragment = std::string(fragment);
        rest = rest.substr(0, hash);
    }
    auto question = rest.find('?');
    if (question != std::string_view::npos) {
        std::string_view query = rest.substr(question + 1);
        if (!validPart(query, ":@/?")) return std::nullopt;
        url.m_query = std::string(query);
        rest = rest.substr(0, question);
    }
    // A scheme is letters, digits, "+", "-" and "." before the first colon, starting with a letter.
    auto colon = rest.find(':');
    auto slash = rest.find('/');
    if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
        std::string_view scheme = rest.substr(0, colon);
        if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return std::nullopt;
        for (unsigned char c : scheme)
            if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
        url.m_scheme = std::string(scheme);
        for (auto& c : url.m_scheme) c = char(std::tolower(static_cast<unsigned char>(c)));
        rest = rest.substr(colon + 1);
    }
    if (rest.substr(0, 2) == "//") {
        rest = rest.substr(2);
        auto end = rest.find('/');
        std::string_view authority = rest.substr(0, end);
        if (!validPart(authority, ":@[]")) return std::nullopt;
        // Brackets only enclose an IP literal host: "[" first, the matching "]" before any port.
        auto open = authority.find('['), close = authority.find(']');
        if ((open != std::string_view::npos || close != std::string_view::npos) &&
            (open == std::string_view::npos || close == std::string_view::npos || close < open ||
             authority.find('[', open + 1) != std::string_view::npos))
            return std::nullopt;
        url.m_host = std::string(authority);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    }
    if (!validPart(rest, ":@/")) return std::nullopt;
    url.m_path = std::string(rest);
    if (url.m_scheme.empty() && !url.m_host && url.m_path.empty() && !url.m_query && !url.m_fragment)
        return std::nullopt;
    return url;
}

URL URL::fileURLWithPath(const std::string& path, PathKind kind) {
    URL url;
    url.m_scheme = "file";
    url.m_host = "";
    url.m_path = percentEncodePath(path);
    if (kind == PathKind::directory && (url.m_path.empty() || url.m_path.back() != '/')) url.m_path += '/';
    return url;
}

std::string URL::path() const {
    std::string decoded = percentDecode(m_path);
    if (decoded.size() > 1 && decoded.back() == '/') decoded.pop_back();
    return decoded;
}

std::vector<URLQueryItem> URL::queryItems() const {
    std::vector<URLQueryItem> items;
    if (!m_query) return items;
    size_t start = 0;
    const std::string& q = *m_query;
    while (start <= q.size()) {
        size_t end = q.find('&', start);
        if (end == std::string::npos) end = q.size();
        std::string_view pair(q.data() + start, end - start);
        auto eq = pair.find('=');
        if (eq == std::string_view::npos)
            items.push_back({percentDecode(pair), std::nullopt});
        else
            items.push_back({percentDecode(pair.substr(0, eq)), percentDecode(pair.substr(eq + 1))});
        start = end + 1;
    }
    return items;
}

std::string URL::lastPathComponent() const {
    std::string p = path();
    if (p.empty()) return "";
    if (p == "/") return "/";
    auto slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string pathExtensionOf(const std::string& fileName) {
    auto dot = fileName.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == fileName.size()) return "";
    std::string extension = fileName.substr(dot + 1);
    // The platform gives no extension when what follows the dot holds a space or a path separator.
    if (extension.find_first_of(" /") != std::string::npos) return "";
    return extension;
}

std::string URL::pathExtension() const { return pathExtensionOf(lastPathComponent()); }

URL URL::appendingPathComponent(const std::string& component, PathKind kind) const {
    URL url = *this;
    if (url.m_path.empty() || url.m_path.back() != '/') url.m_path += '/';
    url.m_path += percentEncodePath(component);
    if (kind == PathKind::directory && url.m_path.back() != '/') url.m_path += '/';
    return url;
}

std::string URL::absoluteString() const {
    std::string out;
    if (!m_scheme.empty()) out += m_scheme + ":";
    if (m_host) out += "//" + *m_host;
    out += m_path;
    if (m_query) out += "?" + *m_query;
    if (m_fragment) out += "#" + *m_fragment;
    return out;
}

}  // namespace Foundation
