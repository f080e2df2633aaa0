#pragma once
// One run of the tool's whole command line in this process, its output captured; serve is not run.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands/ToolMain.h"

namespace testing_support {

struct ToolRun {
    int status = 0;
    std::string out, err;
    nlohmann::json json() const { return nlohmann::json::parse(out, nullptr, false); }
};

inline ToolRun runQuorvel(std::vector<std::string> args) {
    args.insert(args.begin(), "quorvel");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ToolRun run;
    run.status = device::runTool(int(argv.size()), argv.data(), [](const device::Tool&, const device::ServeOptions&, int, char**) {
        return device::Result<void>(device::failure("serve is not run in these tests"));
    });
    run.out = testing::internal::GetCapturedStdout();
    run.err = testing::internal::GetCapturedStderr();
    return run;
}

}  // namespace testing_support
