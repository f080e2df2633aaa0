#pragma once
// Who may use the phone's server, decided from a request's headers alone, before its body is read.
//
// 1. The Host names this server: a loopback name, the address it listens on, or a name given with
//    --allow-host. A DNS-rebinding page reaches us under its own name, so any other is refused,
//    whatever address the server listens on.
// 2. The page's API and the phone's files answer only our own page or no browser at all: a foreign
//    Origin is refused, and where there is no Origin, a foreign Referer. A command-line client
//    sends neither and is served.
// 3. A browser that says the request comes from another site (Sec-Fetch-Site cross-site or
//    same-site: a page on another port of this machine is same-site) is refused everywhere but the
//    page itself, which a link elsewhere may open. An <img> or <script> may send neither Origin nor
//    Referer, but a browser always says where a fetch comes from.
// 4. Each route takes its own methods (405 otherwise), and a body only of its own kind (415).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace device {

// What a route does with a request's body: none taken, read and dropped, a JSON object, a file.
enum class RouteBody { none, ignored, json, upload };
// Whether the route is for our own page only (rule 2), for anyone who can name the server but no
// other site's page (the page's files), or the page itself, which another site may link to.
enum class RouteAudience { linkedPage, anyone, ownPageOnly };

struct RouteRule {
    std::vector<std::string_view> methods;  // GET allows HEAD as well
    RouteBody body = RouteBody::none;
    RouteAudience audience = RouteAudience::ownPageOnly;
};

// The headers the policy reads; none when the request did not send it.
struct RequestHead {
    std::string method;
    std::optional<std::string> host, origin, referer, contentType, fetchSite;
};

struct Verdict {
    int status = 0;  // 0: allowed; otherwise the refusal's status
    std::string reason;
    bool allowed() const { return status == 0; }
};

// The host name of a Host header, lower-cased ("LocalHost:80" -> "localhost", "[::1]:8470" ->
// "[::1]"): a bracketed IPv6 literal or a name, then an optional ":port", nothing else; none when
// the header is not that.
std::optional<std::string> hostNameOf(std::string_view header);

// The names rule 1 accepts for a server listening on `listenAddress`, with `extra` names allowed.
std::vector<std::string> acceptedHostNames(const std::string& listenAddress, const std::vector<std::string>& extra);

Verdict judgeRequest(const RequestHead& head, const RouteRule& route, const std::vector<std::string>& hostNames);

}  // namespace device
