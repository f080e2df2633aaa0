#pragma once
// Watches files with inotify and counts their changes, so pages can redraw when anyone (the page,
// `quorvel settings set` in another terminal, the share extension) writes the settings suite, when
// the host app asks for a reload, or when a build writes the extensions again.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ChangeGate.h"
#include "Foundation/System.h"

namespace device {

// A folder and the names in it that count; every name counts when there are none.
struct WatchedFolder {
    std::string folder;
    std::vector<std::string> names;
};

class SettingsWatcher {
public:
    // `suitePath` is the suite's plist; its folder is watched, and watched again when it comes back.
    // `changed` is called on the watcher's own thread with the new count after each change.
    SettingsWatcher(std::string suitePath, std::function<void(std::uint64_t)> changed);
    // Several folders. Only finished writes count (a file closed after writing, or renamed into
    // place), so a program a slow linker is still writing is not announced; a change is told once
    // `quiet` has passed without another, and within two seconds of the first however busy the
    // folders stay (ChangeGate's rules). Unlike the suite's watcher, it says nothing when it starts
    // watching.
    SettingsWatcher(std::vector<WatchedFolder> folders, std::chrono::milliseconds quiet, std::function<void(std::uint64_t)> changed);
    // Joins the watcher's thread, which looks every 250 ms whether it is to stop.
    ~SettingsWatcher();
    // Tells the thread to stop without waiting for it: watchers told together end together.
    void requestStop() { m_stopping = true; }
    SettingsWatcher(const SettingsWatcher&) = delete;
    SettingsWatcher& operator=(const SettingsWatcher&) = delete;

private:
    SettingsWatcher(std::vector<WatchedFolder> folders, std::chrono::milliseconds quiet, bool tellWhenWatched,
                    std::function<void(std::uint64_t)> changed);
    void run();
    void bump();

    struct Watch {
        WatchedFolder what;
        int descriptor = -1;
        bool watchedBefore = false;
    };
    std::vector<Watch> m_watches;  // the watcher's thread only, once started
    std::chrono::milliseconds m_quiet{0};
    bool m_tellWhenWatched = false;  // a folder watched (again) may have changed while nobody watched
    std::function<void(std::uint64_t)> m_changed;
    std::uint64_t m_generation = 0;  // the watcher's thread only
    std::atomic<bool> m_stopping{false};
    Foundation::System::UniqueFd m_inotify;
    std::thread m_thread;
};

}  // namespace device
