#pragma once
// Watches the settings suite's file with inotify and counts its changes, so pages can redraw when
// anyone (the page, `quorvel settings set` in another terminal, the share extension) writes it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace device {

class SettingsWatcher {
public:
    // `suitePath` is the suite's plist; its folder is watched, and watched again when it comes back.
    explicit SettingsWatcher(std::string suitePath);
    ~SettingsWatcher();
    SettingsWatcher(const SettingsWatcher&) = delete;
    SettingsWatcher& operator=(const SettingsWatcher&) = delete;

    std::uint64_t generation() const { return m_generation.load(); }
    // Waits until the generation differs from `seen`, the watcher stops or `timeout` passes; the generation then.
    std::uint64_t waitForChange(std::uint64_t seen, std::chrono::milliseconds timeout);
    void stop();
    bool stopped() const { return m_stopping.load(); }

private:
    void run();
    void bump();

    std::string m_folder, m_name;
    std::atomic<std::uint64_t> m_generation{0};
    std::atomic<bool> m_stopping{false};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_inotify = -1;
    std::thread m_thread;
};

}  // namespace device
