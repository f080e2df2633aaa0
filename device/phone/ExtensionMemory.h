#pragma once
// The memory an extension run took, as the phone counts it (see Foundation's README), beside the
// limit the phone holds its kind to, and where the tool collects it to show it.
#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace device {

struct ExtensionMemory {
    std::string extension;
    uint64_t peakBytes = 0;
    std::optional<uint64_t> limitBytes;  // none: no figure is known for its kind, or --memory-limit KIND=none
};
// {"extension", "peakMB", "limitMB"}: mebibytes, as the phone's limits are given; limitMB null when none.
void to_json(nlohmann::json& j, const ExtensionMemory& memory);
// Mebibytes as the phone's messages write them: "30", "31.4".
std::string megabytesText(uint64_t bytes);
// Mebibytes with one decimal, rounded up, so that a figure past a limit never reads as the limit:
// "20.1" for 20.02.
std::string megabytesAboveText(uint64_t bytes);
// "Quorvel_WidgetExtension: peak 9.8 MB of its 30 MB limit", or "... (no limit)".
std::string describeMemory(const ExtensionMemory& memory);

// Collects the memory of every extension run that this thread starts while it lives. Scopes nest,
// and a run counts in each of the thread's scopes; a thread without one collects nothing (a server's
// workers, which would otherwise gather without end). A worker thread that does a command's work
// adopts the command's scopes (Adopt), so its runs count there too; runs may be recorded from
// several threads at once.
class ExtensionMemoryScope {
public:
    // Makes `scope` (another thread's, which outlives this object; none for no scope) this thread's
    // innermost scope while it lives.
    class Adopt {
    public:
        explicit Adopt(ExtensionMemoryScope* scope);
        ~Adopt();
        Adopt(const Adopt&) = delete;
        Adopt& operator=(const Adopt&) = delete;

    private:
        ExtensionMemoryScope* m_before;
    };

    ExtensionMemoryScope();
    ~ExtensionMemoryScope();
    ExtensionMemoryScope(const ExtensionMemoryScope&) = delete;
    ExtensionMemoryScope& operator=(const ExtensionMemoryScope&) = delete;

    // The largest peak of each extension, in the order they first ran.
    std::vector<ExtensionMemory> peaks() const;
    // The run with the largest peak; none when nothing ran.
    std::optional<ExtensionMemory> largest() const;

    // Runs a worker thread's loop inside this thread's scopes (for OrderedWork's pool), so the runs
    // its pieces start count where this thread's would.
    static std::function<void(const std::function<void()>&)> handedToWorkers();
    // This thread's innermost scope; none outside every scope.
    static ExtensionMemoryScope* current();
    // Called for each run of an extension, whatever its end.
    static void record(const ExtensionMemory& run);

private:
    ExtensionMemoryScope* m_outer;
    mutable std::mutex m_mutex;  // guards m_runs: the threads that adopted this scope record into it
    std::vector<ExtensionMemory> m_runs;
};

}  // namespace device
