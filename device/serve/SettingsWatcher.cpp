#include "SettingsWatcher.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

namespace device {

SettingsWatcher::SettingsWatcher(std::string suitePath, std::function<void(std::uint64_t)> changed)
    : m_changed(std::move(changed)), m_inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    const std::filesystem::path path(suitePath);
    m_folder = path.parent_path().string();
    m_name = path.filename().string();
    m_thread = std::thread([this] { run(); });
}

SettingsWatcher::~SettingsWatcher() {
    m_stopping = true;  // the thread looks at least every 250 ms
    if (m_thread.joinable()) m_thread.join();
}

void SettingsWatcher::bump() { m_changed(++m_generation); }

void SettingsWatcher::run() {
    constexpr uint32_t kEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;
    int watch = -1;
    alignas(struct inotify_event) char buffer[8192];
    while (!m_stopping) {
        // The folder may not exist yet, or be taken away with the app group: try again each round.
        if (watch < 0 && m_inotify.valid()) {
            watch = ::inotify_add_watch(m_inotify.get(), m_folder.c_str(), kEvents | IN_ONLYDIR);
            if (watch >= 0) bump();  // it may have changed while nobody watched
        }
        pollfd descriptor{m_inotify.get(), POLLIN, 0};
        if (!m_inotify.valid() || ::poll(&descriptor, 1, 250) <= 0) {
            if (!m_inotify.valid()) std::this_thread::sleep_for(std::chrono::milliseconds(250));
            continue;
        }
        bool changed = false;
        for (ssize_t length; (length = ::read(m_inotify.get(), buffer, sizeof buffer)) > 0;) {
            for (char* p = buffer; p < buffer + length;) {
                const auto* event = reinterpret_cast<const struct inotify_event*>(p);
                if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
                    if (event->mask & IN_IGNORED) watch = -1;
                    changed = true;
                } else if (event->len > 0 && m_name == event->name) {
                    changed = true;
                }
                p += sizeof(struct inotify_event) + event->len;
            }
        }
        if (changed) bump();
    }
}

}  // namespace device
