#pragma once
// Starts a program as a child process, hands it its standard input, collects its standard output
// and waits for it, but never for ever: past the timeout it is killed. Used by the device tool to
// start extensions as the system does, and by the benchmarks.
#include <chrono>
#include <string>
#include <vector>

#include "Foundation/Result.h"

namespace Foundation {

enum class ProcessOutput { capture, discard };

struct ProcessOptions {
    std::string input;
    std::chrono::milliseconds timeout{10'000};
    ProcessOutput output = ProcessOutput::capture;
};

struct ProcessOutcome {
    enum class Ending { exited, signaled, timedOut };
    Ending ending = Ending::exited;
    int exitStatus = 0;  // when it exited
    int signal = 0;      // when a signal ended it
    std::string output;  // standard output, when captured
    long peakKilobytes = 0;  // its largest resident set
};

// Fails only when the program cannot be started at all. The timeout covers the child's whole life:
// one that closes its output and goes on running is still stopped, and one that ends is done even
// while a process it started holds its output open.
Result<ProcessOutcome> runProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// A signal's short name, "SEGV" for 11; "SIG" and the number for one the C library does not name
// (the real-time signals).
std::string signalName(int signal);

}  // namespace Foundation
