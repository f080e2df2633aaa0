#pragma once
// Runs a program as a child process and reports its peak memory, for whole-process benchmarks.
#include <string>
#include <vector>

namespace bench {

struct ProcessResult {
    int status = -1;
    long peakKilobytes = 0;  // the child's maximum resident set size
};

// Runs `argv` with `input` on stdin and its stdout discarded.
ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& input = "",
                         const std::vector<std::string>& environment = {});

}  // namespace bench
