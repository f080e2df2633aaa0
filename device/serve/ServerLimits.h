#pragma once
// Every number that bounds what clients can make the phone's server hold: connections, time, bytes
// and subscribers. `quorvel serve --help` prints each with its default; the tests shorten the
// deadlines so they can watch them fire without waiting long.
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace device {

struct ServerLimits {
    // Open connections of every kind, event streams included; one more is answered 503 and closed.
    // At start the server raises its descriptor limit to the hard limit and keeps this below what
    // that allows, two descriptors a connection (its socket and a file it sends or receives).
    std::size_t maxConnections = 512;
    // Open event streams (pages); one more is answered 503, and the page's EventSource tries again.
    std::size_t maxSubscribers = 256;
    // A connection with no request begun is closed after this.
    std::chrono::milliseconds idleTimeout{5000};
    // A request's line and headers must have arrived this long after its first byte, or it is closed.
    std::chrono::milliseconds headerTimeout{5000};
    // A body that makes no progress for this long is abandoned, and so is an answer nobody reads.
    std::chrono::milliseconds transferTimeout{10000};
    // An event stream hears at least this often, so a page that has gone is found.
    std::chrono::milliseconds heartbeat{15000};
    // A page that vanished without closing its connection (a machine asleep, a network gone) is found
    // within about this long: the kernel probes a quiet stream (TCP keep-alive) and gives up on data
    // its page does not acknowledge (TCP user timeout), instead of retrying for a quarter of an hour.
    // The heartbeat is the data a busy stream sends, so the user timeout is set to this less one
    // heartbeat; a heartbeat as long as this or longer makes the bound the heartbeat and a second.
    std::chrono::milliseconds deadStreamTimeout{30000};
    // The request line and headers together, in bytes (431 beyond), and how many header fields (431).
    std::size_t maxHeaderBytes = 16 * 1024;
    std::size_t maxHeaderCount = 64;
    // A JSON body, in bytes (413 beyond): the settings form sends a few hundred.
    std::size_t maxJsonBytes = 1024 * 1024;
    // JSON bodies of all connections held in memory at once beyond each one's share, counted as their
    // bytes arrive (503 beyond): many connections each sending a body just under the cap must not add
    // up to more.
    std::size_t maxBufferedBodyBytes = 8 * 1024 * 1024;
    // Each body's share: its first this many bytes are always taken, whatever other bodies hold, so
    // clients holding large bodies can never keep the page's own small writes out. At most one share
    // a connection: bodies hold at most maxConnections x bodyShareBytes + maxBufferedBodyBytes.
    std::size_t bodyShareBytes = 16 * 1024;
    // A shared file, in bytes (413 beyond); `--max-upload` in MiB.
    std::uint64_t maxUploadBytes = std::uint64_t(256) << 20;
    // Shared files of all connections on the phone's disk at once, from their first byte until their
    // share has been answered (503 beyond, and nothing more written); `--max-upload-total` in MiB.
    std::uint64_t maxUploadBytesHeld = std::uint64_t(1) << 30;
    // Requests read whole and waiting for a worker (503 beyond): their bodies wait in memory or on
    // the disk, so the queue is not left to grow with them.
    std::size_t maxQueuedRequests = 64;
    // Answers of all connections made and waiting for their clients to read them (503 beyond): clients
    // that ask for a large answer and never read it must not add up to more than this.
    std::size_t maxHeldAnswerBytes = 16 * 1024 * 1024;
    // What an event stream may have queued for a page that does not read, before it is closed.
    std::size_t maxEventBacklogBytes = 64 * 1024;
    // Threads that run extensions and draw; network waiting takes none of them.
    unsigned workers = 4;
};

}  // namespace device
