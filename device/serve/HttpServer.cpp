// The only translation unit that includes Boost.Beast and Boost.Asio: they are heavy to compile.
#include "HttpServer.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>

#include "EventHub.h"

namespace device {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// What one connection moves at a time of a body or a file; held only while it moves, and small,
// since every connection may be moving one at once.
constexpr std::size_t kChunkBytes = 16 * 1024;
// What the kernel holds of an answer its client does not read. Left to grow by itself it takes up to
// megabytes a connection, out of sight of the budget for unread answers; ample for loopback speeds.
constexpr int kSendBufferBytes = 256 * 1024;

const char* reasonPhrase(int status) {
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Content Too Large";
    case 415: return "Unsupported Media Type";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 507: return "Insufficient Storage";
    default: return status < 400 ? "OK" : "Error";
    }
}

// Counts answers being made on the workers, so that stopping can wait for them, but not forever.
class WorkInFlight {
public:
    void begin() {
        std::lock_guard lock(m_mutex);
        ++m_count;
    }
    void end() {
        {
            std::lock_guard lock(m_mutex);
            --m_count;
        }
        m_done.notify_all();
    }
    bool waitUntilIdle(std::chrono::milliseconds grace) {
        std::unique_lock lock(m_mutex);
        return m_done.wait_for(lock, grace, [&] { return m_count == 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    int m_count = 0;
};

}  // namespace

struct HttpServer::Impl {
    Impl(HttpApplication& application, const ServerLimits& limits, HttpHeaders common)
        : application(application), limits(limits), commonHeaders(std::move(common)), workers(limits.workers),
          hub(limits.maxSubscribers, limits.heartbeat) {}

    void accept();
    void refuseAtCapacity(tcp::socket socket);
    void scheduleHeartbeat();

    HttpApplication& application;
    ServerLimits limits;
    HttpHeaders commonHeaders;
    // Network thread only; before io, which may end sessions as it goes.
    std::size_t connections = 0;
    std::size_t bufferedBodyBytes = 0;
    std::size_t bodyBytesBeyondShares = 0;  // the part of bufferedBodyBytes beyond each body's share
    std::size_t heldAnswerBytes = 0;
    std::atomic<std::size_t> queued{0};  // requests posted to the workers and not yet taken up
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    asio::steady_timer acceptRetry{io};
    asio::steady_timer heartbeat{io};
    asio::thread_pool workers;
    WorkInFlight inFlight;
    EventHub hub;  // network thread only
    // Writes of uploads and reads of files sent, so that a slow disk never stalls the network thread
    // and the event streams on it. Last, so that work it never ran goes before what that work uses.
    asio::thread_pool disk{1};
};

namespace {

class Session : public std::enable_shared_from_this<Session>, public EventSink {
public:
    Session(HttpServer::Impl& server, tcp::socket socket)
        : m_server(server), m_limits(server.limits), m_stream(std::move(socket)),
          // Room for a whole header, so that the parser's own limit (431) is what a long one meets.
          m_buffer(server.limits.maxHeaderBytes + 4096) {
        ++m_server.connections;
    }
    ~Session() override {
        --m_server.connections;
        releaseBody();
        releaseAnswer();
    }

    void start() { awaitRequest(); }
    void sendEvent(std::string_view text) override;

private:
    using Parser = http::request_parser<http::buffer_body>;

    void awaitRequest();
    void readHeader();
    void onHeader(beast::error_code ec);
    void readBody();
    void dispatch();
    void respond(HttpResponse response, bool closeAfter = false);
    void writeQueued();
    void writeAnswer(std::size_t offset, std::shared_ptr<HttpResponse> response, bool keepAlive, bool isHead);
    void sendFile(std::shared_ptr<Foundation::System::UniqueFd> file, std::uint64_t offset, std::uint64_t size, bool keepAlive);
    void finishExchange(bool keepAlive);
    void refuse(int status, const std::string& reason) {
        dropUpload();
        // A refused body is not held while the connection lingers.
        std::string().swap(m_request.body);
        releaseBody();
        respond(m_server.application.refusal(status, reason), true);
    }
    // An upload that will not be answered leaves the phone's tmp/ now, not when the client goes;
    // removed on the disk thread, as a large file can take a while to.
    void dropUpload() {
        auto gone = std::make_shared<std::vector<Upload>>();
        if (m_request.upload) gone->push_back(std::move(*m_request.upload));
        m_request.upload.reset();
        if (!gone->empty()) asio::post(m_server.disk, [gone] { gone->clear(); });
    }
    // What the disk thread works on: the upload and the chunk are handed over whole, so that nothing
    // of them is left on the network thread to touch meanwhile.
    struct DiskWork {
        std::optional<Upload> upload;
        std::unique_ptr<char[]> chunk;
        std::size_t size = 0;  // bytes of the chunk to write, or read
        std::function<Foundation::Result<Upload>()> create;
        std::optional<Foundation::Error> failure;
    };
    // Runs `work` on the disk thread, then `then` on the network thread, which owns the session. The
    // session is moved, not copied, into what goes back, so that it always ends on the network thread.
    void onDisk(std::shared_ptr<DiskWork> job, void (*work)(DiskWork&), void (Session::*then)(DiskWork&)) {
        asio::post(m_server.disk, [self = shared_from_this(), job = std::move(job), work, then]() mutable {
            work(*job);
            auto& io = self->m_server.io;
            asio::post(io, [self = std::move(self), job = std::move(job), then] { ((*self).*then)(*job); });
        });
    }
    void createOnDisk();
    void created(DiskWork& job);
    void beginBody();
    void appendOnDisk(std::size_t size);
    void appended(DiskWork& job);
    void finished(DiskWork& job);
    void startEventStream();
    void probeForVanishing();
    void watchForHangUp();
    void lingerClose();
    void drain();
    // Counts `total` bytes of this request's JSON body, as they arrive, against the server's budget
    // for bodies held in memory beyond their shares; refuses the request (503) and returns false when
    // it does not fit.
    bool chargeBody(std::size_t total);
    void releaseBody() {
        m_server.bufferedBodyBytes -= m_chargedBytes;
        m_server.bodyBytesBeyondShares -= beyondShare(m_chargedBytes);
        m_chargedBytes = 0;
    }
    std::size_t beyondShare(std::size_t bytes) const { return bytes > m_limits.bodyShareBytes ? bytes - m_limits.bodyShareBytes : 0; }
    void close();
    void releaseAnswer() {
        m_server.heldAnswerBytes -= m_heldAnswerBytes;
        m_heldAnswerBytes = 0;
    }
    std::string headOf(const HttpResponse& response, std::uint64_t length, bool keepAlive, bool hasLength = true) const;

    HttpServer::Impl& m_server;
    const ServerLimits& m_limits;
    beast::tcp_stream m_stream;
    beast::flat_buffer m_buffer;
    std::optional<Parser> m_parser;
    std::unique_ptr<char[]> m_chunk;  // only while a body or a file moves
    std::array<char, 512> m_discard;  // what a client sends that nobody reads
    HttpRequest m_request;
    Admission m_admission;
    std::deque<std::string> m_outgoing;  // what waits to be written: an answer's head, or an event stream's messages
    std::size_t m_outgoingBytes = 0;
    bool m_writing = false;
    bool m_closed = false;
    bool m_framingPending = true;  // the bytes waiting begin with a line of a chunked body's framing
    std::size_t m_chargedBytes = 0;  // of the server's budget for bodies held in memory
    std::size_t m_heldAnswerBytes = 0;  // of the server's budget for answers waiting to be read
};

void Session::awaitRequest() {
    releaseBody();
    m_request = {};
    m_admission = {};
    m_framingPending = true;
    m_parser.emplace();
    m_parser->header_limit(std::uint32_t(m_limits.maxHeaderBytes));
    // The route sets the body's limit once the headers are read; until then a length is only a number.
    m_parser->body_limit(std::numeric_limits<std::uint64_t>::max());
    // A pipelined request is already waiting in the buffer.
    if (m_buffer.size() > 0) return readHeader();
    m_stream.expires_after(m_limits.idleTimeout);
    m_stream.async_read_some(m_buffer.prepare(4096), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
        if (ec) return self->close();
        self->m_buffer.commit(n);
        self->readHeader();
    });
}

void Session::readHeader() {
    // One deadline for the whole of the headers, however slowly they trickle in.
    m_stream.expires_after(m_limits.headerTimeout);
    http::async_read_header(m_stream, m_buffer, *m_parser,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHeader(ec); });
}

void Session::onHeader(beast::error_code ec) {
    if (ec == http::error::body_limit) return refuse(413, "the body is larger than this server takes");
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow)
        return refuse(431, "the request's headers are larger than this server takes (" + std::to_string(m_limits.maxHeaderBytes) + " bytes)");
    if (ec == beast::error::timeout || ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset ||
        ec == asio::error::operation_aborted)
        return close();  // a timed-out stream is already closed: there is nobody to tell
    if (ec) return refuse(400, "the request is malformed: " + ec.message());

    const auto& message = m_parser->get();
    std::size_t count = 0, hosts = 0;
    std::vector<std::string_view> codings;
    for (const auto& field : message) {
        if (++count > m_limits.maxHeaderCount)
            return refuse(431, "the request has more header fields than this server takes (" + std::to_string(m_limits.maxHeaderCount) + ")");
        // Which of two Hosts a check read and which a proxy used is anyone's guess: neither is taken.
        if (field.name() == http::field::host && ++hosts > 1) return refuse(400, "the request names more than one Host");
        if (field.name() == http::field::transfer_encoding) codings.push_back(field.value());
        m_request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    // The parser takes a body whose last coding is not chunked as no body at all, and would read what
    // follows as the next request: such a request is refused, and its connection closed.
    switch (transferCodingOf(codings)) {
    case TransferCoding::unframed: return refuse(400, "the request's Transfer-Encoding does not end in chunked, so its body has no end");
    case TransferCoding::unsupported: return refuse(501, "this server takes a body chunked, with no other transfer coding");
    case TransferCoding::none:
    case TransferCoding::chunked: break;
    }
    m_request.method = std::string(message.method_string());
    m_request.target = std::string(message.target());
    if (!m_request.target.starts_with('/')) return refuse(400, "the request's target is not a path");
    const std::string_view target = m_request.target;
    const auto questionMark = target.find('?');
    auto path = percentDecoded(target.substr(0, questionMark), DecodeAs::path);
    if (!path) return refuse(400, "the path holds a control character or a malformed %-escape");
    m_request.path = std::move(*path);
    if (questionMark != std::string_view::npos) {
        std::string_view query = target.substr(questionMark + 1);
        while (!query.empty()) {
            const auto part = query.substr(0, query.find('&'));
            query.remove_prefix(std::min(query.size(), part.size() + 1));
            if (part.empty()) continue;
            const auto equals = part.find('=');
            auto name = percentDecoded(part.substr(0, equals), DecodeAs::queryPart);
            auto value = percentDecoded(equals == std::string_view::npos ? "" : part.substr(equals + 1), DecodeAs::queryPart);
            if (!name || !value) return refuse(400, "the query holds a NUL or a malformed %-escape");
            m_request.query.emplace_back(std::move(*name), std::move(*value));
        }
    }

    if (const auto length = m_parser->content_length()) m_request.contentLength = *length;
    m_admission = m_server.application.admit(m_request);
    if (m_admission.refusal) return respond(std::move(*m_admission.refusal), !m_parser->is_done());
    const std::uint64_t maxBody = m_admission.body == RouteBody::none ? 0 : m_admission.maxBodyBytes;
    if (const auto length = m_parser->content_length(); length && *length > maxBody)
        return refuse(413, maxBody == 0 ? "this address takes no body" : "the body is larger than this server takes (" + std::to_string(maxBody) + " bytes)");
    m_parser->body_limit(maxBody);
    if (m_admission.answerOn == AnswerOn::eventStream) return startEventStream();
    if (m_admission.createUpload) return createOnDisk();
    beginBody();
}

void Session::createOnDisk() {
    auto job = std::make_shared<DiskWork>();
    job->create = std::move(m_admission.createUpload);
    m_admission.createUpload = nullptr;
    onDisk(
        std::move(job),
        [](DiskWork& work) {
            if (auto made = work.create(); made) work.upload.emplace(std::move(*made));
            else work.failure = made.error();
        },
        &Session::created);
}

void Session::created(DiskWork& job) {
    m_request.upload = std::move(job.upload);
    if (m_closed) return dropUpload();
    if (job.failure) return refuse(507, "cannot store the upload: " + job.failure->localizedDescription);
    beginBody();
}

void Session::beginBody() {
    if (!m_parser->is_done()) {
        // curl asks before it sends a large body; the answer must come before the body will.
        if (const auto expect = m_request.header("Expect"); expect && beast::iequals(*expect, "100-continue")) {
            m_outgoing.emplace_back("HTTP/1.1 100 Continue\r\n\r\n");
            m_stream.expires_after(m_limits.transferTimeout);
            return asio::async_write(m_stream, asio::buffer(m_outgoing.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
                self->m_outgoing.clear();
                if (ec) return self->close();
                self->readBody();
            });
        }
    }
    readBody();
}

void Session::readBody() {
    if (m_parser->is_done()) {
        m_chunk.reset();
        if (m_request.upload) {
            auto job = std::make_shared<DiskWork>();
            job->upload = std::move(m_request.upload);
            m_request.upload.reset();
            return onDisk(
                std::move(job),
                [](DiskWork& work) {
                    if (auto closed = work.upload->finish(); !closed) work.failure = closed.error();
                },
                &Session::finished);
        }
        return dispatch();
    }
    if (!m_chunk) m_chunk = std::make_unique<char[]>(kChunkBytes);
    auto& body = m_parser->get().body();
    body.data = m_chunk.get();
    body.size = kChunkBytes;
    // A body must keep moving; each chunk that arrives earns it another period.
    m_stream.expires_after(m_limits.transferTimeout);
    // What has arrived, however little: a body is charged for as its bytes come, not once a chunk is full.
    http::async_read_some(m_stream, m_buffer, *m_parser, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        if (ec == http::error::need_buffer) ec = {};
        // A body buffer left with room means the parser took every byte of data it could.
        self->m_framingPending = self->m_parser->get().body().size > 0;
        // A read that ends without the body while the parser left bytes waiting with room in the
        // body's buffer: it was stuck on a framing line, not on data (between reads, waiting bytes
        // are often a chunk's data the parser has yet to take, line feeds and all).
        if (ec == asio::error::eof || ec == http::error::partial_message || ec == beast::error::timeout) {
            const auto waiting = self->m_buffer.data();
            if (self->m_framingPending && self->m_parser->chunked() && framingLineEndsBare({static_cast<const char*>(waiting.data()), waiting.size()}))
                return self->refuse(400, "the chunked body ends a line with a bare line feed, not CRLF");
        }
        if (ec == http::error::body_limit)
            return self->refuse(413, "the body is larger than this server takes (" + std::to_string(self->m_admission.maxBodyBytes) + " bytes)");
        if (ec == beast::error::timeout || ec == asio::error::eof || ec == http::error::end_of_stream || ec == http::error::partial_message ||
            ec == asio::error::connection_reset || ec == asio::error::operation_aborted)
            return self->close();
        if (ec) return self->refuse(400, "the body is malformed: " + ec.message());
        const std::string_view chunk(self->m_chunk.get(), kChunkBytes - self->m_parser->get().body().size);
        if (self->m_admission.body == RouteBody::json) {
            if (!self->chargeBody(self->m_request.body.size() + chunk.size())) return;
            self->m_request.body.append(chunk);
        } else if (self->m_admission.body == RouteBody::upload) {
            if (!self->m_request.upload) return self->refuse(507, "the upload has nowhere to go");
            if (!self->m_request.upload->reserve(chunk.size()))
                return self->refuse(503, "the phone holds as many uploads as it takes; try again shortly");
            if (!chunk.empty()) return self->appendOnDisk(chunk.size());
        }
        self->readBody();
    });
}

void Session::appendOnDisk(std::size_t size) {
    auto job = std::make_shared<DiskWork>();
    job->upload = std::move(m_request.upload);
    m_request.upload.reset();
    job->chunk = std::move(m_chunk);
    job->size = size;
    onDisk(
        std::move(job),
        [](DiskWork& work) {
            if (auto stored = work.upload->append({work.chunk.get(), work.size}); !stored) work.failure = stored.error();
        },
        &Session::appended);
}

void Session::appended(DiskWork& job) {
    m_request.upload = std::move(job.upload);
    m_chunk = std::move(job.chunk);
    if (m_closed) return dropUpload();
    if (job.failure) return refuse(507, "the phone's disk refused the upload: " + job.failure->localizedDescription);
    readBody();
}

void Session::finished(DiskWork& job) {
    m_request.upload = std::move(job.upload);
    if (m_closed) return dropUpload();
    if (job.failure) return refuse(507, "the phone's disk refused the upload: " + job.failure->localizedDescription);
    dispatch();
}

bool Session::chargeBody(std::size_t total) {
    if (total <= m_chargedBytes) return true;
    // Bytes received, not a length announced: a client that announces much and sends little holds
    // little. A body's first share is always taken (a share a connection at most, so bounded by the
    // connection cap): however many clients hold large bodies, the page's own small writes fit. What
    // bodies hold beyond their shares, all together, is what the budget bounds.
    const std::size_t moreBeyondShare = beyondShare(total) - beyondShare(m_chargedBytes);
    if (m_server.bodyBytesBeyondShares + moreBeyondShare > m_limits.maxBufferedBodyBytes) {
        refuse(503, "this server holds as many request bodies as it takes; try again shortly");
        return false;
    }
    m_server.bufferedBodyBytes += total - m_chargedBytes;
    m_server.bodyBytesBeyondShares += moreBeyondShare;
    m_chargedBytes = total;
    return true;
}

void Session::dispatch() {
    auto& application = m_server.application;
    if (m_admission.answerOn == AnswerOn::networkThread) return respond(application.answer(m_request));
    // A request waiting for a worker holds its body; past the bound it is refused instead of queued.
    if (m_server.queued.load() >= m_limits.maxQueuedRequests)
        return refuse(503, "this server has " + std::to_string(m_limits.maxQueuedRequests) + " requests waiting already; try again shortly");
    ++m_server.queued;
    m_server.inFlight.begin();
    asio::post(m_server.workers, [self = shared_from_this(), &application]() mutable {
        --self->m_server.queued;
        HttpResponse response;
        try {
            response = application.answer(self->m_request);
        } catch (const std::exception&) {
            response = application.refusal(500, "the server failed on this request");
        }
        // Back to the network thread, which owns the connection and so is where it may end.
        auto& server = self->m_server;
        asio::post(server.io, [self = std::move(self), response = std::move(response)]() mutable { self->respond(std::move(response)); });
        server.inFlight.end();
    });
}

std::string Session::headOf(const HttpResponse& response, std::uint64_t length, bool keepAlive, bool hasLength) const {
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + reasonPhrase(response.status) + "\r\n";
    for (const auto& [name, value] : m_server.commonHeaders) head += name + ": " + value + "\r\n";
    for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
    if (!response.contentType.empty()) head += "Content-Type: " + response.contentType + "\r\n";
    if (hasLength) head += "Content-Length: " + std::to_string(length) + "\r\n";
    if (!keepAlive) head += "Connection: close\r\n";
    return head + "\r\n";
}

void Session::respond(HttpResponse response, bool closeAfter) {
    if (m_closed) return;
    // An answer stays in memory until its client reads it: past the budget for all of them, a small
    // refusal takes its place, so clients that ask and never read cannot pile answers up.
    const bool isHead = m_request.method == "HEAD";
    if (const std::size_t sent = isHead ? 0 : response.body.size(); sent > 4096 && m_server.heldAnswerBytes + sent > m_limits.maxHeldAnswerBytes)
        response = m_server.application.refusal(503, "this server holds as many unread answers as it takes; try again shortly");
    const bool keepAlive = !closeAfter && m_parser && m_parser->is_done() && m_parser->get().keep_alive();
    const std::uint64_t length = response.file.valid() ? response.fileSize : response.body.size();
    m_outgoing.clear();
    m_outgoing.push_back(headOf(response, length, keepAlive) + (isHead || response.file.valid() ? std::string() : response.body));
    m_heldAnswerBytes = m_outgoing.front().size();
    m_server.heldAnswerBytes += m_heldAnswerBytes;
    writeAnswer(0, std::make_shared<HttpResponse>(std::move(response)), keepAlive, isHead);
}

// The answer's text from `offset` on, as fast as the client reads it: each piece the socket takes
// earns the deadline another period, so a slow reader is served and only one that stops is cut off.
void Session::writeAnswer(std::size_t offset, std::shared_ptr<HttpResponse> response, bool keepAlive, bool isHead) {
    const std::string& text = m_outgoing.front();
    if (offset == text.size()) {
        m_outgoing.clear();
        releaseAnswer();
        if (response->file.valid() && !isHead)
            return sendFile(std::make_shared<Foundation::System::UniqueFd>(std::move(response->file)), 0, response->fileSize, keepAlive);
        return finishExchange(keepAlive);
    }
    m_stream.expires_after(m_limits.transferTimeout);
    m_stream.async_write_some(asio::buffer(text.data() + offset, text.size() - offset),
                              [self = shared_from_this(), offset, response = std::move(response), keepAlive, isHead](beast::error_code ec, std::size_t n) mutable {
                                  if (ec) return self->close();
                                  // What the socket has taken is no longer held here.
                                  self->m_heldAnswerBytes -= n;
                                  self->m_server.heldAnswerBytes -= n;
                                  self->writeAnswer(offset + n, std::move(response), keepAlive, isHead);
                              });
}

void Session::sendFile(std::shared_ptr<Foundation::System::UniqueFd> file, std::uint64_t offset, std::uint64_t size, bool keepAlive) {
    if (offset == size) {
        m_chunk.reset();
        return finishExchange(keepAlive);
    }
    // The chunk is read on the disk thread and written from here.
    auto chunk = std::make_shared<std::unique_ptr<char[]>>(m_chunk ? std::move(m_chunk) : std::make_unique<char[]>(kChunkBytes));
    const std::size_t wanted = std::size_t(std::min<std::uint64_t>(kChunkBytes, size - offset));
    asio::post(m_server.disk, [self = shared_from_this(), file = std::move(file), chunk = std::move(chunk), wanted, offset, size, keepAlive]() mutable {
        const auto read = Foundation::System::readAt(file->get(), chunk->get(), wanted, offset, "the file");
        const std::size_t n = read ? *read : 0;
        auto& io = self->m_server.io;
        // Moved, as in onDisk: the session and its file end on the network thread, never here.
        asio::post(io, [self = std::move(self), file = std::move(file), chunk = std::move(chunk), n, offset, size, keepAlive] {
            self->m_chunk = std::move(*chunk);
            // A file cut short meanwhile, or unreadable: the length promised cannot be kept, so the connection goes.
            if (n == 0 || self->m_closed) return self->close();
            self->m_stream.expires_after(self->m_limits.transferTimeout);
            asio::async_write(self->m_stream, asio::buffer(self->m_chunk.get(), n),
                              [self, file, offset, size, keepAlive](beast::error_code ec, std::size_t written) {
                                  if (ec) return self->close();
                                  self->sendFile(file, offset + written, size, keepAlive);
                              });
        });
    });
}

void Session::finishExchange(bool keepAlive) {
    if (keepAlive) return awaitRequest();
    // The client may still be sending a body we refused: reading on a little lets it see the answer
    // before the connection resets.
    lingerClose();
}

void Session::lingerClose() {
    beast::error_code ignored;
    m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    // One deadline for all of it: a client that keeps sending does not keep the connection.
    m_stream.expires_after(std::min<std::chrono::milliseconds>(m_limits.transferTimeout, std::chrono::seconds(2)));
    drain();
}

void Session::drain() {
    m_stream.async_read_some(asio::buffer(m_discard), [self = shared_from_this()](beast::error_code ec, std::size_t) {
        if (ec) return self->close();
        self->drain();
    });
}

void Session::startEventStream() {
    HttpResponse head;
    head.contentType = "text/event-stream";
    // Without a length the stream ends when the connection does, which is what an event stream is.
    m_outgoing.push_back(headOf(head, 0, false, false));
    m_outgoingBytes = m_outgoing.back().size();
    m_stream.expires_never();
    if (!m_server.hub.subscribe(shared_from_this(), EventHub::Clock::now())) {
        m_outgoing.clear();
        m_outgoingBytes = 0;
        return refuse(503, "this server has " + std::to_string(m_limits.maxSubscribers) + " pages open already; close some");
    }
    probeForVanishing();
    writeQueued();
    watchForHangUp();
}

// A quiet stream is probed (keep-alive) from half the time on, three probes a sixth of it apart. A
// stream the heartbeat keeps busy is never quiet that long: its page is found by the user timeout,
// which starts at the first heartbeat the page does not acknowledge, at most a heartbeat after it
// went; so the user timeout is what the bound leaves after one heartbeat. Best effort: a socket that
// refuses an option is still found by its failed writes, later.
void Session::probeForVanishing() {
    using Idle = asio::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPIDLE>;
    using Interval = asio::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPINTVL>;
    using Count = asio::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPCNT>;
    using UserTimeout = asio::detail::socket_option::integer<IPPROTO_TCP, TCP_USER_TIMEOUT>;
    const auto probes = deadStreamProbes(m_limits);
    auto& socket = m_stream.socket();
    beast::error_code ignored;
    socket.set_option(asio::socket_base::keep_alive(true), ignored);
    socket.set_option(Idle(probes.idleSeconds), ignored);
    socket.set_option(Interval(probes.intervalSeconds), ignored);
    socket.set_option(Count(probes.count), ignored);
    socket.set_option(UserTimeout(probes.userTimeoutMs), ignored);
}

void Session::sendEvent(std::string_view text) {
    if (m_closed) return;
    // A page that does not read its stream is not queued for without bound.
    if (m_outgoingBytes + text.size() > m_limits.maxEventBacklogBytes) return close();
    m_outgoing.emplace_back(text);
    m_outgoingBytes += text.size();
    writeQueued();
}

void Session::writeQueued() {
    if (m_closed || m_writing || m_outgoing.empty()) return;
    m_writing = true;
    m_stream.expires_after(m_limits.transferTimeout);
    asio::async_write(m_stream, asio::buffer(m_outgoing.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
        self->m_writing = false;
        if (ec) return self->close();
        self->m_outgoingBytes -= self->m_outgoing.front().size();
        self->m_outgoing.pop_front();
        self->writeQueued();
    });
}

// An event stream's page sends nothing more; a read that ends tells that it has gone. Straight on the
// socket, so the stream's write deadline does not apply to this wait.
void Session::watchForHangUp() {
    m_stream.socket().async_read_some(asio::buffer(m_discard), [self = shared_from_this()](beast::error_code ec, std::size_t) {
        if (ec) return self->close();
        self->watchForHangUp();
    });
}

void Session::close() {
    if (m_closed) return;
    m_closed = true;
    dropUpload();
    beast::error_code ignored;
    m_stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    m_stream.close();
}

}  // namespace

void HttpServer::Impl::accept() {
    acceptor.async_accept(io, [this](beast::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
        if (ec) {
            // Out of descriptors, say: try again shortly instead of spinning on the error.
            acceptRetry.expires_after(std::chrono::milliseconds(100));
            acceptRetry.async_wait([this](beast::error_code waitError) {
                if (!waitError) accept();
            });
            return;
        }
        if (connections >= limits.maxConnections) refuseAtCapacity(std::move(socket));
        else {
            beast::error_code ignored;  // a buffer the kernel left at its own size is still bounded by it
            socket.set_option(asio::socket_base::send_buffer_size(kSendBufferBytes), ignored);
            std::make_shared<Session>(*this, std::move(socket))->start();
        }
        accept();
    });
}

void HttpServer::Impl::refuseAtCapacity(tcp::socket socket) {
    HttpResponse answer = application.refusal(503, "this server has " + std::to_string(limits.maxConnections) + " connections open already");
    std::string text = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: " + answer.contentType + "\r\nContent-Length: " +
                       std::to_string(answer.body.size()) + "\r\nConnection: close\r\n\r\n" + answer.body;
    beast::error_code ignored;
    // Best effort and without waiting: a new socket's send buffer takes this whole.
    socket.non_blocking(true, ignored);
    socket.write_some(asio::buffer(text), ignored);
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

void HttpServer::Impl::scheduleHeartbeat() {
    heartbeat.expires_after(limits.heartbeat / 2);
    heartbeat.async_wait([this](beast::error_code ec) {
        if (ec) return;
        hub.tick(EventHub::Clock::now());
        scheduleHeartbeat();
    });
}

HttpServer::HttpServer(HttpApplication& application, const ServerLimits& limits, HttpHeaders commonHeaders)
    : m_impl(std::make_unique<Impl>(application, limits, std::move(commonHeaders))) {}

HttpServer::~HttpServer() {
    m_impl->workers.stop();
    m_impl->workers.join();
    m_impl->disk.stop();
    m_impl->disk.join();
}

std::size_t HttpServer::raiseDescriptorLimit() {
    // A limit that cannot be read or raised leaves the cap as given: accepting then fails when
    // descriptors run out, and the server retries shortly.
    if (const auto descriptors = Foundation::System::raiseDescriptorLimit())
        m_impl->limits.maxConnections = std::min(m_impl->limits.maxConnections, connectionsAllowedBy(*descriptors));
    return m_impl->limits.maxConnections;
}

Foundation::Result<int> HttpServer::bind(const std::string& host, int port) {
    beast::error_code ec;
    tcp::resolver resolver(m_impl->io);
    const auto endpoints = resolver.resolve(host, std::to_string(port), tcp::resolver::passive | tcp::resolver::numeric_service, ec);
    if (ec) return Foundation::Error::withDescription(host + " is not an address here: " + ec.message());
    for (const auto& entry : endpoints) {
        auto& acceptor = m_impl->acceptor;
        beast::error_code attempt;
        if (acceptor.is_open()) acceptor.close(attempt);
        acceptor.open(entry.endpoint().protocol(), attempt);
        // Only SO_REUSEADDR: SO_REUSEPORT would let a second server take half of this one's connections.
        if (!attempt) acceptor.set_option(asio::socket_base::reuse_address(true), attempt);
        if (!attempt) acceptor.bind(entry.endpoint(), attempt);
        if (!attempt) acceptor.listen(asio::socket_base::max_listen_connections, attempt);
        if (!attempt) return int(acceptor.local_endpoint().port());
        ec = attempt;
    }
    return Foundation::Error::withDescription("cannot listen on " + host + ":" + std::to_string(port) + " (" + ec.message() + ")");
}

// Connections the descriptor limit `descriptors` allows: each may hold its socket and a file it
// sends or receives, and some are kept for the rest (extension runs, the settings watcher, stdio).
std::size_t HttpServer::connectionsAllowedBy(std::uint64_t descriptors) {
    constexpr std::uint64_t kKept = 64;
    return std::size_t(std::max<std::uint64_t>(1, descriptors > 2 * kKept ? (descriptors - kKept) / 2 : descriptors / 4));
}

bool HttpServer::run(std::chrono::milliseconds grace) {
    m_impl->accept();
    m_impl->scheduleHeartbeat();
    m_impl->io.run();
    return m_impl->inFlight.waitUntilIdle(grace);
}

void HttpServer::stop() { m_impl->io.stop(); }

void HttpServer::publish(std::string event, std::string data) {
    asio::post(m_impl->io, [impl = m_impl.get(), event = std::move(event), data = std::move(data)] {
        impl->hub.publish(event, data, EventHub::Clock::now());
    });
}

}  // namespace device
