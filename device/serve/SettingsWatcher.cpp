#include "SettingsWatcher.h"

#include <sys/inotify.h>

#include <chrono>
#include <filesystem>

namespace device {

SettingsWatcher::SettingsWatcher(std::string suitePath, std::function<void(std::uint64_t)> changed)
    : m_changed(std::move(changed)) {
    // Without inotify (a kernel without it, or out of instances) the pages just never redraw by
    // themselves; the server still serves.
    if (auto watcher = Foundation::System::watchFileSystem()) m_inotify = std::move(*watcher);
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
            // Not there now is the answer while the folder is missing: the next round tries again.
            if (auto added = Foundation::System::addFolderWatch(m_inotify.get(), m_folder, kEvents | IN_ONLYDIR)) {
                watch = *added;
                bump();  // it may have changed while nobody watched
            }
        }
        if (!m_inotify.valid()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            continue;
        }
        // A failed wait is taken as a quiet round: the loop looks again within 250 ms.
        if (auto ready = Foundation::System::waitReadable(m_inotify.get(), std::chrono::milliseconds(250)); !ready || !*ready) continue;
        bool changed = false;
        for (;;) {
            // A read error ends this round's events; the next round reads again.
            const auto read = Foundation::System::readAvailable(m_inotify.get(), buffer, sizeof buffer, "the settings watch");
            if (!read || *read == 0) break;
            const size_t length = *read;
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
