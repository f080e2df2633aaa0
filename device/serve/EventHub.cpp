#include "EventHub.h"

#include <algorithm>

namespace device {

void EventHub::prune() {
    std::erase_if(m_subscribers, [](const Subscriber& s) { return s.sink.expired(); });
}

std::size_t EventHub::subscriberCount() {
    prune();
    return m_subscribers.size();
}

bool EventHub::subscribe(const std::shared_ptr<EventSink>& sink, Clock::time_point now) {
    if (subscriberCount() >= m_max) return false;
    m_subscribers.push_back({sink, now});
    // A page whose stream broke comes back a second later, not after the browser's default of three.
    sink->sendEvent("retry: 1000\n\n");
    return true;
}

void EventHub::publish(std::string_view event, std::string_view data, Clock::time_point now) {
    const std::string message = "event: " + std::string(event) + "\ndata: " + std::string(data) + "\n\n";
    prune();
    // A sink that closes itself stays in the list until the next prune; it never calls back into the hub.
    for (auto& s : m_subscribers) {
        s.lastSent = now;
        if (auto sink = s.sink.lock()) sink->sendEvent(message);
    }
}

void EventHub::tick(Clock::time_point now) {
    prune();
    for (auto& s : m_subscribers) {
        if (now - s.lastSent < m_heartbeat) continue;
        s.lastSent = now;
        if (auto sink = s.sink.lock()) sink->sendEvent(": still here\n\n");
    }
}

}  // namespace device
