#pragma once
// The open pages' event streams. A page subscribes once and then costs no thread: the server's
// network thread hands each message to every subscriber, which queues it on its connection.
//
// Rules (the hub belongs to the server's network thread; nothing else touches it):
// 1. A subscriber is held weakly: the hub never keeps a connection alive, and one that has gone
//    is dropped the next time the hub looks at it.
// 2. subscribe() refuses once `maxSubscribers` live subscribers are held.
// 3. A new subscriber first hears how soon to reconnect; publish() then gives every live
//    subscriber the same message, in the order they subscribed.
// 4. tick(now) sends a comment line to each subscriber that has heard nothing for `heartbeat`, so a
//    page that has gone is found by the failed write and its connection closed.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace device {

class EventSink {
public:
    virtual ~EventSink() = default;
    // Queues `text` on the subscriber's connection; a sink that cannot keep up closes itself.
    virtual void sendEvent(std::string_view text) = 0;
};

class EventHub {
public:
    using Clock = std::chrono::steady_clock;

    EventHub(std::size_t maxSubscribers, std::chrono::milliseconds heartbeat) : m_max(maxSubscribers), m_heartbeat(heartbeat) {}

    bool subscribe(const std::shared_ptr<EventSink>& sink, Clock::time_point now);
    void publish(std::string_view event, std::string_view data, Clock::time_point now);
    void tick(Clock::time_point now);
    // Live subscribers (those gone are dropped first).
    std::size_t subscriberCount();

private:
    struct Subscriber {
        std::weak_ptr<EventSink> sink;
        Clock::time_point lastSent;
    };
    void prune();

    std::size_t m_max;
    std::chrono::milliseconds m_heartbeat;
    std::vector<Subscriber> m_subscribers;
};

}  // namespace device
