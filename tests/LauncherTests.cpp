// Starting programs as the system starts extensions: a hung one is stopped at its timeout, a
// crashed one is reported with its signal, and a child that stops reading never takes the caller
// down with it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdlib.h>

#include "DeviceContext.h"
#include "Foundation/Process.h"

using Foundation::ProcessOutcome;
namespace fs = std::filesystem;

namespace {

// Stand-in extensions: shell scripts in a folder of the test's own, where the device tool is told
// to look for extensions. The folder goes when the test ends.
class FakeExtensions {
public:
    FakeExtensions() : m_folder(makeFolder()) {}
    ~FakeExtensions() {
        std::error_code ec;
        fs::remove_all(m_folder, ec);
    }
    const std::string& folder() const { return m_folder; }
    std::string add(const std::string& name, const std::string& script) const {
        const auto path = fs::path(m_folder) / name;
        std::ofstream(path) << "#!/bin/sh\n" << script << "\n";
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
        return name;
    }

private:
    static std::string makeFolder() {
        std::string pattern = (fs::temp_directory_path() / "quorvel-launcher-XXXXXX").string();
        EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
        return pattern;
    }
    std::string m_folder;
};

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
        // The deadline covers the child's life, not its pipes: closing them is not an answer.
        {"closes its pipes and hangs", {"/bin/sh", "-c", "exec <&- >&-; exec sleep 30"}, "", ProcessOutcome::Ending::timedOut, 0, ""},
        // Its own end is the answer, even while a process it started still holds its output open.
        {"exits, leaving a child with its output", {"/bin/sh", "-c", "sleep 5 2>/dev/null & echo done"}, "", ProcessOutcome::Ending::exited, 0, "done\n"},
        {"dies of a real-time signal", {"/bin/sh", "-c", "kill -40 $$"}, "", ProcessOutcome::Ending::signaled, 40, ""},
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

TEST(ProcessLauncher, EverySignalHasAName) {
    // The C library names the classic signals; the real-time ones, and numbers past them, are named
    // by their number.
    const std::vector<std::pair<int, std::string>> cases = {
        {SIGSEGV, "SEGV"}, {SIGKILL, "KILL"}, {SIGABRT, "ABRT"}, {SIGRTMIN, "SIG" + std::to_string(SIGRTMIN)},
        {34, "SIG34"}, {SIGRTMAX, "SIG" + std::to_string(SIGRTMAX)}, {64, "SIG64"}, {0, "SIG0"}, {200, "SIG200"}, {-1, "SIG-1"},
    };
    for (const auto& [signal, name] : cases) EXPECT_EQ(Foundation::signalName(signal), name) << signal;
}

TEST(ProcessLauncher, TheToolNamesAHungOrCrashedExtension) {
    const FakeExtensions fakes;
    device::DeviceContext context;
    context.deviceDirectory = (fs::path(fakes.folder()) / "phone").string();
    context.extensionDirectory = fakes.folder();
    context.timeout = std::chrono::milliseconds(300);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {fakes.add("HangingExtension", "exec sleep 30"), "did not answer within 0.3 s and was stopped"},
        {fakes.add("PipeClosingExtension", "exec <&- >&-; exec sleep 30"), "did not answer within 0.3 s and was stopped"},
        {fakes.add("CrashingExtension", "kill -SEGV $$"), "crashed (signal 11, SEGV)"},
        {fakes.add("RealTimeSignalExtension", "kill -40 $$"), "crashed (signal 40, SIG40)"},
        {fakes.add("SilentExtension", "exit 0"), "gave no answer"},
        {fakes.add("FailingExtension", "echo '{\"error\":\"no such widget\"}'; exit 1"), "no such widget"},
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
