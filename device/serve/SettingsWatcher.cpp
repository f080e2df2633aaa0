#include "SettingsWatcher.h"

#include <sys/inotify.h>

#include <algorithm>
#include <filesystem>

namespace device {

namespace {

std::vector<WatchedFolder> oneFile(const std::string& path) {
    const std::filesystem::path file(path);
    return {{file.parent_path().string(), {file.filename().string()}}};
}

}  // namespace

SettingsWatcher::SettingsWatcher(std::string suitePath, std::function<void(std::uint64_t)> changed)
    : SettingsWatcher(oneFile(suitePath), std::chrono::milliseconds(0), true, std::move(changed)) {}

SettingsWatcher::SettingsWatcher(std::vector<WatchedFolder> folders, std::chrono::milliseconds quiet, std::function<void(std::uint64_t)> changed)
    : SettingsWatcher(std::move(folders), quiet, false, std::move(changed)) {}

SettingsWatcher::SettingsWatcher(std::vector<WatchedFolder> folders, std::chrono::milliseconds quiet, bool tellWhenWatched,
                                 std::function<void(std::uint64_t)> changed)
    : m_quiet(quiet), m_tellWhenWatched(tellWhenWatched), m_changed(std::move(changed)) {
    // Without inotify (a kernel without it, or out of instances) the pages just never redraw by
    // themselves; the server still serves.
    if (auto watcher = Foundation::System::watchFileSystem()) m_inotify = std::move(*watcher);
    for (auto& folder : folders) m_watches.push_back({std::move(folder), -1});
    m_thread = std::thread([this] { run(); });
}

SettingsWatcher::~SettingsWatcher() {
    m_stopping = true;  // the thread looks at least every 250 ms
    if (m_thread.joinable()) m_thread.join();
}

void SettingsWatcher::bump() { m_changed(++m_generation); }

void SettingsWatcher::run() {
    using Clock = std::chrono::steady_clock;
    constexpr uint32_t kEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;
    constexpr auto kLongestWait = std::chrono::seconds(2);
    alignas(struct inotify_event) char buffer[8192];
    bool untold = false;  // a change seen and not yet told, first and last seen at these times
    Clock::time_point firstUntold{}, lastUntold{};
    while (!m_stopping) {
        // A folder may not exist yet, or be taken away with the app group: try again each round.
        for (auto& watch : m_watches) {
            if (watch.descriptor >= 0 || !m_inotify.valid()) continue;
            // Not there now is the answer while the folder is missing: the next round tries again.
            if (auto added = Foundation::System::addFolderWatch(m_inotify.get(), watch.what.folder, kEvents | IN_ONLYDIR)) {
                watch.descriptor = *added;
                if (m_tellWhenWatched) bump();
            }
        }
        if (untold) {
            const auto now = Clock::now();
            if (now - lastUntold >= m_quiet || now - firstUntold >= kLongestWait) {
                untold = false;
                bump();
            }
        }
        if (!m_inotify.valid()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            continue;
        }
        // A change waiting for quiet looks again as soon as the quiet could be over.
        const auto wait = untold ? std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(lastUntold + m_quiet - Clock::now()),
                                              std::chrono::milliseconds(1), std::chrono::milliseconds(250))
                                 : std::chrono::milliseconds(250);
        // A failed wait is taken as a quiet round: the loop looks again within 250 ms.
        if (auto ready = Foundation::System::waitReadable(m_inotify.get(), wait); !ready || !*ready) continue;
        bool changed = false;
        for (;;) {
            // A read error ends this round's events; the next round reads again.
            const auto read = Foundation::System::readAvailable(m_inotify.get(), buffer, sizeof buffer, "the settings watch");
            if (!read || *read == 0) break;
            const size_t length = *read;
            for (char* p = buffer; p < buffer + length;) {
                const auto* event = reinterpret_cast<const struct inotify_event*>(p);
                auto watch = std::find_if(m_watches.begin(), m_watches.end(), [&](const Watch& w) { return w.descriptor == event->wd; });
                if (watch != m_watches.end()) {
                    const auto& names = watch->what.names;
                    if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
                        if (event->mask & IN_IGNORED) watch->descriptor = -1;
                        changed = true;
                    } else if (event->len > 0 && (names.empty() || std::find(names.begin(), names.end(), event->name) != names.end())) {
                        changed = true;
                    }
                }
                p += sizeof(struct inotify_event) + event->len;
            }
        }
        if (!changed) continue;
        if (m_quiet.count() == 0) {
            bump();
        } else {
            const auto now = Clock::now();
            if (!untold) firstUntold = now;
            untold = true;
            lastUntold = now;
        }
    }
}

}  // namespace device
