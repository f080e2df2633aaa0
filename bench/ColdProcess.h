#pragma once
// Whole-process benchmarks: each iteration starts the program cold through the same launcher the
// device tool uses, with its standard output discarded; peak memory is reported in kilobytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Foundation/Process.h"

namespace bench {

// Runs `argv` once; false when it could not start, did not exit with status 0, or hung.
inline bool runOnce(const std::vector<std::string>& argv, const std::string& input = "", long* peakKilobytes = nullptr,
                    Foundation::MemoryWatch memory = Foundation::MemoryWatch::measure) {
    Foundation::ProcessOptions options;
    options.input = input;
    options.memory = memory;
    options.output = Foundation::ProcessOutput::discard;
    options.timeout = std::chrono::minutes(5);
    auto outcome = Foundation::runProcess(argv, options);
    if (!outcome) return false;
    if (peakKilobytes) *peakKilobytes = std::max(*peakKilobytes, outcome->peakKilobytes);
    return outcome->ending == Foundation::ProcessOutcome::Ending::exited && outcome->exitStatus == 0;
}

inline void runCold(benchmark::State& state, const std::vector<std::string>& argv, const std::string& input = "") {
    long peak = 0;
    for (auto _ : state)
        if (!runOnce(argv, input, &peak)) state.SkipWithError("the process failed");
    state.counters["peak_kB"] = double(peak);
}

}  // namespace bench
