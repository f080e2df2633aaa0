// Starting programs as the system starts extensions: a hung one is stopped at its timeout, a
// crashed one is reported with its signal, and a child that stops reading never takes the caller
// down with it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "DeviceContext.h"
#include "Foundation/Process.h"

using Foundation::ProcessOutcome;
namespace fs = std::filesystem;

namespace {

// A stand-in extension: a shell script beside the test's own executable, where the device tool
// looks for extensions.
std::string fakeExtension(const std::string& name, const std::string& script) {
    std::error_code ec;
    const auto self = fs::read_symlink("/proc/self/exe", ec);
    const auto path = self.parent_path() / name;
    std::ofstream(path) << "#!/bin/sh\n" << script << "\n";
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
    return name;
}

}  // namespace

TEST(ProcessLauncher, EndsAsTheChildEnds) {
    struct Case {
        const char* what;
        std::vector<std::string> argv;
        std::string input;
        ProcessOutcome::Ending ending;
        int code;  // exit status or signal
        std::string output;
    };
    const std::vector<Case> cases = {
        {"answers", {"/bin/sh", "-c", "cat"}, "ping", ProcessOutcome::Ending::exited, 0, "ping"},
        {"fails", {"/bin/sh", "-c", "exit 3"}, "", ProcessOutcome::Ending::exited, 3, ""},
        {"crashes", {"/bin/sh", "-c", "kill -SEGV $$"}, "", ProcessOutcome::Ending::signaled, SIGSEGV, ""},
        {"hangs", {"/bin/sleep", "30"}, "", ProcessOutcome::Ending::timedOut, 0, ""},
        {"never reads 8 MB of input", {"/bin/true"}, std::string(8 << 20, 'x'), ProcessOutcome::Ending::exited, 0, ""},
    };
    for (const auto& c : cases) {
        Foundation::ProcessOptions options;
        options.input = c.input;
        options.timeout = std::chrono::milliseconds(300);
        const auto started = std::chrono::steady_clock::now();
        auto outcome = Foundation::runProcess(c.argv, options);
        ASSERT_TRUE(outcome.ok()) << c.what;
        EXPECT_EQ(outcome->ending, c.ending) << c.what;
        EXPECT_EQ(c.ending == ProcessOutcome::Ending::signaled ? outcome->signal : outcome->exitStatus, c.code) << c.what;
        EXPECT_EQ(outcome->output, c.output) << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << c.what;
    }
    EXPECT_FALSE(Foundation::runProcess({"/no/such/program"}).ok());
}

TEST(ProcessLauncher, TheToolNamesAHungOrCrashedExtension) {
    device::DeviceContext context;
    context.deviceDirectory = fs::temp_directory_path() / "quorvel-launcher-phone";
    context.timeout = std::chrono::milliseconds(300);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {fakeExtension("HangingExtensionForTesting", "sleep 30"), "did not answer within 0.3 s and was stopped"},
        {fakeExtension("CrashingExtensionForTesting", "kill -SEGV $$"), "crashed (signal 11, SEGV)"},
        {fakeExtension("SilentExtensionForTesting", "exit 0"), "gave no answer"},
        {fakeExtension("FailingExtensionForTesting", "echo '{\"error\":\"no such widget\"}'; exit 1"), "no such widget"},
    };
    for (const auto& [name, message] : cases) {
        try {
            context.launch(name, nlohmann::json{{"request", "list"}});
            ADD_FAILURE() << name << " reported success";
        } catch (const device::ToolError& error) {
            EXPECT_NE(std::string(error.what()).find(name), std::string::npos) << error.what();
            EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
        }
    }
}
