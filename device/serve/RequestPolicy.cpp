#include "RequestPolicy.h"

#include <algorithm>
#include <cctype>

namespace device {

namespace {

std::string lowered(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool isPort(std::string_view text) {
    if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    return std::stoul(std::string(text)) <= 65535;
}

// The authority of an absolute http(s) URL, lower-cased; none when it is not one.
std::optional<std::string> authorityOf(std::string_view url) {
    const std::string text = lowered(url);
    for (std::string_view scheme : {"http://", "https://"}) {
        if (!text.starts_with(scheme)) continue;
        const std::string rest = text.substr(scheme.size());
        const std::string authority = rest.substr(0, rest.find_first_of("/?#"));
        if (authority.empty()) return std::nullopt;
        return authority;
    }
    return std::nullopt;
}

// Origin and Referer carry "http://" and the authority; ours is the one the Host header names.
bool isOwnPage(std::string_view url, std::string_view host) {
    if (!lowered(url).starts_with("http://")) return false;  // this server speaks only http
    const auto authority = authorityOf(url);
    return authority && *authority == lowered(host);
}

bool isWildcard(const std::string& address) { return address == "0.0.0.0" || address == "::" || address == "[::]" || address.empty(); }

}  // namespace

std::optional<std::string> hostNameOf(std::string_view header) {
    std::string_view name, rest;
    if (header.starts_with('[')) {
        const size_t close = header.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        name = header.substr(0, close + 1);
        const std::string_view inside = name.substr(1, name.size() - 2);
        if (inside.empty() || !std::all_of(inside.begin(), inside.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'; }))
            return std::nullopt;
        rest = header.substr(close + 1);
    } else {
        const size_t colon = std::min(header.find(':'), header.size());
        name = header.substr(0, colon);
        rest = header.substr(colon);
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_'; }))
            return std::nullopt;
    }
    if (!rest.empty() && (rest[0] != ':' || !isPort(rest.substr(1)))) return std::nullopt;
    return lowered(name);
}

std::vector<std::string> acceptedHostNames(const std::string& listenAddress, const std::vector<std::string>& extra) {
    std::vector<std::string> names = {"localhost", "127.0.0.1", "[::1]"};
    // An address to listen on is a name a browser may use, written as a Host header writes it.
    if (!isWildcard(listenAddress)) {
        const bool isIPv6 = listenAddress.find(':') != std::string::npos && !listenAddress.starts_with('[');
        names.push_back(lowered(isIPv6 ? "[" + listenAddress + "]" : listenAddress));
    }
    for (const auto& name : extra)
        if (auto parsed = hostNameOf(name)) names.push_back(*parsed);
    return names;
}

Verdict judgeRequest(const RequestHead& head, const RouteRule& route, const std::vector<std::string>& hostNames) {
    if (!head.host) return {400, "the request names no Host"};
    const auto name = hostNameOf(*head.host);
    if (!name) return {400, "the Host header is not a host name with an optional port"};
    if (std::find(hostNames.begin(), hostNames.end(), *name) == hostNames.end())
        return {403, "this server answers only to localhost and the names it was given, not to the host \"" + *head.host + "\""};

    const bool methodAllowed = std::any_of(route.methods.begin(), route.methods.end(), [&](std::string_view m) {
        return m == head.method || (m == "GET" && head.method == "HEAD");
    });
    if (!methodAllowed) return {405, "this address does not take " + head.method};

    const std::string fetchSite = lowered(head.fetchSite.value_or(""));
    if ((fetchSite == "cross-site" || fetchSite == "same-site") && route.audience != RouteAudience::linkedPage)
        return {403, "a page from another site may not use this phone (Sec-Fetch-Site: " + fetchSite + ")"};

    const bool isWrite = head.method != "GET" && head.method != "HEAD";
    if (route.audience == RouteAudience::ownPageOnly || isWrite) {
        if (head.origin && !isOwnPage(*head.origin, *head.host)) return {403, "a page from " + *head.origin + " may not use this phone"};
        if (!head.origin && head.referer && !isOwnPage(*head.referer, *head.host)) return {403, "a page from another site may not use this phone"};
    }

    const std::string type = lowered(head.contentType.value_or(""));
    const std::string mediaType = type.substr(0, type.find(';'));
    const auto trimmed = [](std::string s) {
        s.erase(0, s.find_first_not_of(" \t"));
        s.erase(s.find_last_not_of(" \t") + 1);
        return s;
    };
    if (route.body == RouteBody::json && trimmed(mediaType) != "application/json") return {415, "send the request's body as application/json"};
    if (route.body == RouteBody::upload && trimmed(mediaType) == "multipart/form-data")
        return {415, "send the file itself as the body (curl --data-binary @FILE), not as a multipart form"};
    return {};
}

}  // namespace device
