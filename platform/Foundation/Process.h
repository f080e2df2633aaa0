#pragma once
// Starts a program as a child process, hands it its standard input, collects its standard output
// and waits for it, but never for ever: past the timeout it is killed. Used by the device tool to
// start extensions as the system does, and by the benchmarks.
//
// 1. A child starts clean (see System::spawnProcess): an empty signal mask, default dispositions,
//    no descriptor but its standard three, in a process group of its own.
// 2. Whatever ends a run (the child's own end, its deadline, too much output, its memory limit, or
//    stopAllProcesses) ends the child's whole group: nothing it started runs on after runProcess.
// 3. The child's footprint is read while it runs, every few milliseconds and each time it has
//    written; its peak is reported, and past a limit it is killed as the phone kills an extension.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Result.h"

namespace Foundation {

enum class ProcessOutput { capture, discard };
enum class MemoryWatch { measure, off };

// Shadow memory of AddressSanitizer and ThreadSanitizer counts in a child's footprint but is not the
// program's, so builds with them measure and report, but never end a child for its memory.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kMemoryLimitsEnforced = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
inline constexpr bool kMemoryLimitsEnforced = false;
#else
inline constexpr bool kMemoryLimitsEnforced = true;
#endif
#else
inline constexpr bool kMemoryLimitsEnforced = true;
#endif

// Answers of the device's extensions are a few hundred kilobytes at most; this is far above.
inline constexpr size_t kDefaultOutputLimit = size_t(64) << 20;
// How often a running child's footprint is read (besides each time it writes).
inline constexpr std::chrono::milliseconds kFootprintInterval{2};

struct ProcessOptions {
    std::string input;
    std::chrono::milliseconds timeout{10'000};
    ProcessOutput output = ProcessOutput::capture;
    // More standard output than this ends the child: an answer is never held without bound.
    size_t outputLimit = kDefaultOutputLimit;
    MemoryWatch memory = MemoryWatch::measure;
    // A footprint above this many bytes ends the child. None: measured, never enforced; nor is it
    // in sanitizer builds (kMemoryLimitsEnforced).
    std::optional<uint64_t> memoryLimit;
};

struct ProcessOutcome {
    // exited, signaled: by itself. timedOut, outputTooLarge, overMemoryLimit: killed by the launcher.
    // stopped: killed by stopAllProcesses.
    enum class Ending { exited, signaled, timedOut, outputTooLarge, overMemoryLimit, stopped };
    Ending ending = Ending::exited;
    int exitStatus = 0;  // when it exited
    int signal = 0;      // when a signal ended it
    std::string output;  // standard output, when captured (up to the limit)
    // Its largest resident set as the kernel reports it at its end, the program's files included. A
    // child started sharing this process's memory carries this process's own peak into it until it
    // runs its program, so this is at least the starter's peak: footprintPeak is the program's own.
    long peakKilobytes = 0;
    // Its peak footprint as read while it ran (System::readFootprint: what it held at each read, and
    // the peak the kernel kept between reads), in bytes; 0 when not measured.
    uint64_t footprintPeak = 0;
};

// Fails only when the program cannot be started at all. The timeout covers the child's whole life:
// one that closes its output and goes on running is still stopped, and one that ends is done even
// while a process it started holds its output open (that process is ended with it).
Result<ProcessOutcome> runProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

enum class AfterStop { runAsUsual, refuse };
// Kills every child that runProcess is waiting for, each with its whole process group, for a program
// that stops; their runs end as `stopped`. Safe in a signal handler, and from any thread. With
// AfterStop::refuse, every later runProcess of this process fails (ECANCELED) without starting
// anything, so that work still under way cannot start children while the program ends.
void stopAllProcesses(AfterStop after = AfterStop::runAsUsual);

// Makes SIGINT, SIGTERM, SIGHUP and SIGQUIT stop all children (stopAllProcesses, refusing new ones)
// before they end this
// process as they would have. A signal that this process ignores stays ignored; a program that waits
// for these signals itself (blocked, with sigwait) calls stopAllProcesses instead.
Result<void> stopChildrenOnTerminatingSignals();

// For a program that tidies up before such a signal ends it: SIGINT, SIGTERM, SIGHUP and SIGQUIT
// stop all children and refuse new ones, as above, but the process goes on, so that its work
// fails at its next start and unwinds; endIfStopped() then ends it as the signal would have. A
// second signal ends it at once. A signal that this process ignores stays ignored.
Result<void> deferTerminatingSignals();
// Ends this process by the first signal that came since deferTerminatingSignals; returns when none did.
void endIfStopped();

// A signal's short name, "SEGV" for 11; "SIG" and the number for one the C library does not name
// (the real-time signals).
std::string signalName(int signal);

}  // namespace Foundation
