#pragma once
// Watches the settings suite's file with inotify and counts its changes, so pages can redraw when
// anyone (the page, `quorvel settings set` in another terminal, the share extension) writes it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "Foundation/System.h"

namespace device {

class SettingsWatcher {
public:
    // `suitePath` is the suite's plist; its folder is watched, and watched again when it comes back.
    // `changed` is called on the watcher's own thread with the new count after each change.
    SettingsWatcher(std::string suitePath, std::function<void(std::uint64_t)> changed);
    ~SettingsWatcher();
    SettingsWatcher(const SettingsWatcher&) = delete;
    SettingsWatcher& operator=(const SettingsWatcher&) = delete;

private:
    void run();
    void bump();

    std::string m_folder, m_name;
    std::function<void(std::uint64_t)> m_changed;
    std::uint64_t m_generation = 0;  // the watcher's thread only
    std::atomic<bool> m_stopping{false};
    Foundation::System::UniqueFd m_inotify;
    std::thread m_thread;
};

}  // namespace device
