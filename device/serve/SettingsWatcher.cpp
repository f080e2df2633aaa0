#include "SettingsWatcher.h"

#include <sys/inotify.h>

#include <algorithm>
#include <filesystem>
#include <thread>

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
    for (auto& folder : folders) m_watches.push_back({std::move(folder), -1, false});
    m_thread = std::thread([this] { run(); });
}

SettingsWatcher::~SettingsWatcher() {
    m_stopping = true;  // the thread looks at least every 250 ms
    if (m_thread.joinable()) m_thread.join();
}

void SettingsWatcher::bump() { m_changed(++m_generation); }

void SettingsWatcher::run() {
    using Clock = ChangeGate::Clock;
    constexpr uint32_t kEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;
    alignas(struct inotify_event) char buffer[8192];
    // The suite's watcher tells every change at once; the others wait for finished writes, so a
    // program a linker is still writing is never announced.
    ChangeGate gate(m_quiet, m_tellWhenWatched ? ChangeGate::Counts::everyChange : ChangeGate::Counts::finishedWrites);
    while (!m_stopping) {
        // A folder may not exist yet, or be taken away with the app group: try again each round.
        for (auto& watch : m_watches) {
            if (watch.descriptor >= 0 || !m_inotify.valid()) continue;
            // Not there now is the answer while the folder is missing: the next round tries again.
            if (auto added = Foundation::System::addFolderWatch(m_inotify.get(), watch.what.folder, kEvents | IN_ONLYDIR)) {
                watch.descriptor = *added;
                // Written while nobody watched: a folder watched again (a bundle built anew) may
                // hold new files whose writes nobody saw.
                if (m_tellWhenWatched) bump();
                else if (watch.watchedBefore) gate.changed(Clock::now());
                watch.watchedBefore = true;
            }
        }
        if (gate.tell(Clock::now())) bump();
        if (!m_inotify.valid()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            continue;
        }
        // A change waiting for quiet looks again as soon as the quiet could be over.
        const auto due = gate.dueAt();
        const auto wait = due ? std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(*due - Clock::now()), std::chrono::milliseconds(1),
                                           std::chrono::milliseconds(250))
                              : std::chrono::milliseconds(250);
        // A failed wait is taken as a quiet round: the loop looks again within 250 ms.
        if (auto ready = Foundation::System::waitReadable(m_inotify.get(), wait); !ready || !*ready) continue;
        for (;;) {
            // A read error ends this round's events; the next round reads again.
            const auto read = Foundation::System::readAvailable(m_inotify.get(), buffer, sizeof buffer, "the settings watch");
            if (!read || *read == 0) break;
            const size_t length = *read;
            const auto now = Clock::now();
            for (char* p = buffer; p < buffer + length;) {
                const auto* event = reinterpret_cast<const struct inotify_event*>(p);
                auto watch = std::find_if(m_watches.begin(), m_watches.end(), [&](const Watch& w) { return w.descriptor == event->wd; });
                if (watch != m_watches.end()) {
                    const auto& names = watch->what.names;
                    if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
                        if (event->mask & IN_IGNORED) watch->descriptor = -1;
                        (void)gate.saw(event->mask, now);  // whether it counts is the gate's rule
                    } else if (event->len > 0 && (names.empty() || std::find(names.begin(), names.end(), event->name) != names.end())) {
                        (void)gate.saw(event->mask, now);
                    }
                }
                p += sizeof(struct inotify_event) + event->len;
            }
        }
        if (gate.tell(Clock::now())) bump();
    }
}

}  // namespace device
