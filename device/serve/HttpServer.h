#pragma once
// An HTTP/1.1 server on one network thread: connections, idle ones and event streams included,
// cost no thread; answers that run extensions go to a few worker threads. Every bound it keeps is
// in ServerLimits. Boost.Beast stays inside HttpServer.cpp; the application sees only these types.
//
// 1. Requests on one connection are answered in the order they came, pipelined ones included.
// 2. A request's headers are judged (HttpApplication::admit) before its body is read; a refused
//    request's body is never read, and its connection is closed after the answer.
// 3. A body goes where the route says: a capped string for JSON, an Upload for a file.
// 4. stop() may be called from any thread; run() then returns within the grace it was given.
#include <chrono>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Foundation/Result.h"
#include "Foundation/System.h"
#include "RequestPolicy.h"
#include "ServerLimits.h"
#include "UploadStore.h"

namespace device {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method, target;
    std::string path;  // percent-decoded, without the query
    HttpHeaders query;  // decoded names and values
    HttpHeaders headers;
    std::optional<std::uint64_t> contentLength;  // the body's length, when the request says it
    std::string body;              // a JSON route's body
    std::optional<Upload> upload;  // an upload route's file, whole

    // The first header or parameter of that name (headers case-insensitively), none when absent.
    std::optional<std::string> header(std::string_view name) const;
    std::optional<std::string> param(std::string_view name) const;
};

struct HttpResponse {
    int status = 200;
    std::string contentType;
    std::string body;
    HttpHeaders headers;
    // A file sent as the body instead, of `fileSize` bytes from its start.
    Foundation::System::UniqueFd file;
    std::uint64_t fileSize = 0;
};

// Where a route's answer is made.
enum class AnswerOn { networkThread, worker, eventStream };

struct Admission {
    std::optional<HttpResponse> refusal;
    RouteBody body = RouteBody::none;
    AnswerOn answerOn = AnswerOn::worker;
    // An upload route's file, where its body is written: made on the disk thread, not here.
    std::function<Foundation::Result<Upload>()> createUpload;
    std::uint64_t maxBodyBytes = 0;
};

class HttpApplication {
public:
    virtual ~HttpApplication() = default;
    // On the network thread, with the request's headers only: its route, or why it is refused. Quick.
    virtual Admission admit(const HttpRequest& head) = 0;
    // The answer, on a worker thread unless admit() said otherwise.
    virtual HttpResponse answer(HttpRequest& request) = 0;
    // A refusal the server makes itself (malformed, too large, too many), in the application's format.
    virtual HttpResponse refusal(int status, const std::string& reason) = 0;
};

class HttpServer {
public:
    // `commonHeaders` go on every answer.
    HttpServer(HttpApplication& application, const ServerLimits& limits, HttpHeaders commonHeaders);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Raises this process's descriptor limit to its hard limit, and lowers the connection cap to
    // what that allows when it is less; the cap.
    std::size_t raiseDescriptorLimit();
    static std::size_t connectionsAllowedBy(std::uint64_t descriptors);
    // Binds `host` (an address or a name) on `port` (0: any free one); the port bound.
    Foundation::Result<int> bind(const std::string& host, int port);
    // Serves until stop(); then waits up to `grace` for answers in progress. False when some were
    // still running (the caller then leaves without them).
    bool run(std::chrono::milliseconds grace);
    void stop();
    // Sends an event to every open event stream; from any thread.
    void publish(std::string event, std::string data);

    struct Impl;  // defined, with the connections it serves, in HttpServer.cpp only

private:
    std::unique_ptr<Impl> m_impl;
};

// How an event stream's socket finds a page that vanished without closing it: keep-alive probes
// while the stream is quiet, and a user timeout for data the page does not acknowledge. A page is
// found within the heartbeat plus the user timeout, which is the dead-stream timeout (but a second
// at least, however long the heartbeat).
struct DeadStreamProbes {
    int idleSeconds, intervalSeconds, count;
    int userTimeoutMs;
};
DeadStreamProbes deadStreamProbes(const ServerLimits& limits);

// "%2e%2E" -> ".."; in a query part also '+' -> ' '. None when an escape is malformed, when the
// result holds a NUL (which would cut it short further down), or, in a path, any control character.
enum class DecodeAs { path, queryPart };
std::optional<std::string> percentDecoded(std::string_view text, DecodeAs as);

// How a request's Transfer-Encoding fields, all of them in order, frame its body: no field at all;
// chunked alone (the only coding this server decodes); chunked after other codings; or a last
// coding that is not chunked, which leaves the body without an end (HTTP/1.1 then requires a 400).
enum class TransferCoding { none, chunked, unsupported, unframed };
TransferCoding transferCodingOf(const std::vector<std::string_view>& fields);

// Whether the first line of `pending`, bytes of a chunked body's framing (a chunk's size line, the
// line ending a chunk's data, a trailer), ends in a bare line feed. Such a line never ends for a
// parser that waits for CRLF, and the request would get no answer at all.
bool framingLineEndsBare(std::string_view pending);

}  // namespace device
