// Starting programs as the system starts extensions: a hung one is stopped at its timeout, a
// crashed one is reported with its signal, and a child that stops reading never takes the caller
// down with it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <spawn.h>
#include <sstream>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "phone/DeviceContext.h"
#include "phone/ExtensionMemory.h"
#include "phone/Extensions.h"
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

// Whether the process `pid` has ended: gone, or a zombie that nobody has collected yet.
bool hasEnded(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto afterName = line.rfind(')');
    return afterName != std::string::npos && line.compare(afterName, 3, ") Z") == 0;
}

// A killed process still has to be scheduled to die: whether `pid` has ended within two seconds.
bool endsSoon(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!hasEnded(pid) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    return hasEnded(pid);
}

const std::string kFake = QUORVEL_FAKE_EXTENSION;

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
        // Killed, not asked: a polite signal would be waited on until the child chose to end.
        {"ignores SIGTERM", {"/bin/sh", "-c", "trap '' TERM; sleep 30; exit 0"}, "", ProcessOutcome::Ending::timedOut, 0, ""},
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
        // A child that ran to its deadline is ended then, not when it chooses (every one here would
        // take 5 s or more).
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3)) << c.what;
    }
    EXPECT_FALSE(Foundation::runProcess({"/no/such/program"}).ok());
}

// Whatever ends a run ends everything the child started: a process it left behind would hold the
// server's port or a terminal's pipe open long after the answer. Each child prints the pid of a
// process it started, which must be gone when the run is.
TEST(ProcessLauncher, NothingItStartedRunsOn) {
    struct Case {
        const char* what;
        std::string script;
        ProcessOutcome::Ending ending;
    };
    const std::vector<Case> cases = {
        {"exits, leaving a process behind", "sleep 30 & echo $!", ProcessOutcome::Ending::exited},
        {"exits, leaving a process that ignores SIGTERM", "(trap '' TERM; exec sleep 30) & echo $!", ProcessOutcome::Ending::exited},
        {"hangs with a process it started", "sleep 30 & echo $!; wait", ProcessOutcome::Ending::timedOut},
        {"ignores SIGTERM and hangs", "trap '' TERM; sleep 30 & echo $!; wait; wait", ProcessOutcome::Ending::timedOut},
    };
    for (const auto& c : cases) {
        Foundation::ProcessOptions options;
        options.timeout = std::chrono::milliseconds(300);
        const auto outcome = Foundation::runProcess({"/bin/sh", "-c", c.script}, options);
        ASSERT_TRUE(outcome.ok()) << c.what;
        EXPECT_EQ(outcome->ending, c.ending) << c.what;
        const pid_t left = pid_t(std::atoi(outcome->output.c_str()));
        ASSERT_GT(left, 0) << c.what << ": " << outcome->output;
        EXPECT_TRUE(endsSoon(left)) << c.what << ": process " << left << " still runs";
        if (!hasEnded(left)) ::kill(left, SIGKILL);
    }
}

// A child starts with nothing of the launcher's: not the signals it blocks or ignores (a server
// blocks SIGINT and SIGTERM for its own waiting thread and ignores SIGPIPE), not its sockets or files
// (a listening socket held by an extension keeps the port after the server stops), and in a process
// group of its own.
TEST(ProcessLauncher, AChildStartsClean) {
    sigset_t blocked, before;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &before), 0);
    struct sigaction ignore {}, hangUpBefore {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGHUP, &ignore, &hangUpBefore), 0);
    // Opened without close-on-exec, as Asio opens its sockets.
    const int listening = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listening, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listening, 1), 0);
    const int file = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(file, 0);

    const auto outcome = Foundation::runProcess({kFake, "state"});

    ::close(file);
    ::close(listening);
    ::sigaction(SIGHUP, &hangUpBefore, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ASSERT_TRUE(outcome.ok()) << outcome.error().localizedDescription;
    EXPECT_EQ(outcome->output,
              "blocked 0000000000000000\n"
              // Only SIGTTIN (21) and SIGTTOU (22): a background job's terminal reads and writes.
              "ignored 0000000000300000\n"
              "group own\n"
              "descriptors 0 1 2\n");
}

// An answer is held up to its bound, and not a byte past it: the child that writes more is ended
// and the run says why.
TEST(ProcessLauncher, AnAnswerPastItsBoundEndsTheChild) {
    struct Case {
        const char* what;
        std::string script;
        size_t limit;
        ProcessOutcome::Ending ending;
        size_t kept;
    };
    const std::vector<Case> cases = {
        {"exactly the bound", "head -c 100000 /dev/zero", 100000, ProcessOutcome::Ending::exited, 100000},
        {"one byte past it", "head -c 100001 /dev/zero", 100000, ProcessOutcome::Ending::outputTooLarge, 0},
        {"without end", "exec yes", 1 << 20, ProcessOutcome::Ending::outputTooLarge, 0},
        {"past it, then hangs", "head -c 200000 /dev/zero; exec sleep 30", 100000, ProcessOutcome::Ending::outputTooLarge, 0},
    };
    for (const auto& c : cases) {
        Foundation::ProcessOptions options;
        options.outputLimit = c.limit;
        options.timeout = std::chrono::seconds(5);
        const auto outcome = Foundation::runProcess({"/bin/sh", "-c", c.script}, options);
        ASSERT_TRUE(outcome.ok()) << c.what;
        EXPECT_EQ(outcome->ending, c.ending) << c.what;
        EXPECT_LE(outcome->output.size(), c.limit) << c.what;
        if (c.ending == ProcessOutcome::Ending::exited) EXPECT_EQ(outcome->output.size(), c.kept) << c.what;
    }
}

// A stop (a server or tool that ends) kills the child that is being waited for, with what it
// started, and the run says it was stopped rather than that it crashed.
TEST(ProcessLauncher, AStopEndsTheRunningChild) {
    std::atomic<bool> done{false};
    // Stops until the run is over: a stop before the child is started reaches nothing, so it is
    // repeated rather than timed.
    std::thread stopper([&] {
        while (!done.load()) {
            Foundation::stopAllProcesses();
            std::this_thread::yield();
        }
    });
    Foundation::ProcessOptions options;
    options.timeout = std::chrono::seconds(20);
    const auto started = std::chrono::steady_clock::now();
    const auto outcome = Foundation::runProcess({"/bin/sh", "-c", "sleep 30 & echo $!; wait"}, options);
    done = true;
    stopper.join();
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(outcome->ending, ProcessOutcome::Ending::stopped);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    const pid_t left = pid_t(std::atoi(outcome->output.c_str()));
    if (left > 0) EXPECT_TRUE(endsSoon(left)) << "process " << left << " still runs";
    // A run after the stop goes on as usual.
    const auto later = Foundation::runProcess({"/bin/sh", "-c", "echo after"});
    ASSERT_TRUE(later.ok());
    EXPECT_EQ(later->output, "after\n");
}

// A program that stops for good refuses to start more children, so that work still under way (an
// answer that draws every widget, one extension after another) cannot start the next one. Run in a
// child of the test, which ends with what it found.
TEST(ProcessLauncher, AfterAStopForGoodNothingStarts) {
    EXPECT_EXIT(
        {
            Foundation::stopAllProcesses(Foundation::AfterStop::refuse);
            const auto refused = Foundation::runProcess({"/bin/sh", "-c", "exit 0"});
            std::_Exit(!refused.ok() && refused.error().posixCode == ECANCELED ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The footprint is read while the child runs; past its limit the child is killed, as the phone kills
// an extension, and just under it nothing happens. The fake takes the mebibytes it is given on top of
// its own (about 1 MiB: a C++ program's heap and stack), touches them, and waits to be read.
TEST(ProcessLauncher, AChildOverItsMemoryLimitIsKilled) {
    constexpr uint64_t MiB = 1 << 20;
    struct Case {
        const char* what;
        int takes;  // MiB
        std::optional<uint64_t> limit;
        Foundation::MemoryWatch watch;
        ProcessOutcome::Ending ending;
    };
    const auto overIt = Foundation::kMemoryLimitsEnforced ? ProcessOutcome::Ending::overMemoryLimit : ProcessOutcome::Ending::exited;
    const std::vector<Case> cases = {
        {"well past the limit", 40, 16 * MiB, Foundation::MemoryWatch::measure, overIt},
        {"just past it", 16, 16 * MiB, Foundation::MemoryWatch::measure, overIt},
        {"just under it", 13, 16 * MiB, Foundation::MemoryWatch::measure, ProcessOutcome::Ending::exited},
        {"no limit", 40, std::nullopt, Foundation::MemoryWatch::measure, ProcessOutcome::Ending::exited},
        {"not measured", 40, 16 * MiB, Foundation::MemoryWatch::off, ProcessOutcome::Ending::exited},
    };
    for (const auto& c : cases) {
        Foundation::ProcessOptions options;
        options.memoryLimit = c.limit;
        options.memory = c.watch;
        options.timeout = std::chrono::seconds(10);
        const auto outcome = Foundation::runProcess({kFake, "allocate", std::to_string(c.takes)}, options);
        ASSERT_TRUE(outcome.ok()) << c.what;
        EXPECT_EQ(outcome->ending, c.ending) << c.what << ": peak " << outcome->footprintPeak;
        if (c.watch == Foundation::MemoryWatch::off) {
            EXPECT_EQ(outcome->footprintPeak, 0u) << c.what;
            continue;
        }
        // Killed on the way up, the footprint that ended it is reported; otherwise what it took is
        // all counted, and under the limit it stayed there.
        if (c.ending == ProcessOutcome::Ending::overMemoryLimit) EXPECT_GT(outcome->footprintPeak, *c.limit) << c.what;
        else EXPECT_GE(outcome->footprintPeak, uint64_t(c.takes) * MiB) << c.what;
        // A sanitizer's shadow memory counts in the footprint too, which is why such builds never enforce.
        if (Foundation::kMemoryLimitsEnforced && c.limit && c.takes * MiB < *c.limit) EXPECT_LE(outcome->footprintPeak, *c.limit) << c.what;
    }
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
        const auto launched = context.launch(name, nlohmann::json{{"request", "list"}});
        if (launched.ok()) {
            ADD_FAILURE() << name << " reported success";
            continue;
        }
        const std::string what = launched.error().localizedDescription;
        EXPECT_NE(what.find(name), std::string::npos) << what;
        EXPECT_NE(what.find(message), std::string::npos) << what;
    }
}

// Stopping the tool (Ctrl-C, SIGTERM, a closed terminal) ends the extension it waits for, and what
// that started, however the extension treats the signal: it is in a process group of its own, which
// the terminal's Ctrl-C no longer reaches, so the tool ends it. The tool looks for extensions beside
// itself, so a copy of it runs beside a fake that writes its own pid and its child's, then hangs.
TEST(ProcessLauncher, StoppingTheToolEndsItsExtension) {
    const FakeExtensions fakes;
    const std::string tool = (fs::path(fakes.folder()) / "quorvel").string();
    fs::copy_file(fs::path(QUORVEL_BIN_DIR) / "quorvel", tool);
    const std::string pids = (fs::path(fakes.folder()) / "pids").string();
    fakes.add(device::kWidgetExtension, "trap '' TERM INT HUP; sleep 30 & echo $$ $! > " + pids + ".tmp; mv " + pids + ".tmp " + pids + "; wait; wait");
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        fs::remove(pids);
        const std::string phone = (fs::path(fakes.folder()) / "phone").string();
        std::vector<std::string> args = {tool, "--device", phone, "widget", "list"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t running = 0;
        ASSERT_EQ(::posix_spawn(&running, tool.c_str(), nullptr, nullptr, argv.data(), environ), 0);
        // The extension is up once it has written its pids; bounded, as everything here.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!fs::exists(pids) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        ASSERT_TRUE(fs::exists(pids)) << Foundation::signalName(signal) << ": the extension never started";
        pid_t extension = 0, child = 0;
        std::ifstream(pids) >> extension >> child;
        ::kill(running, signal);
        int status = 0;
        ASSERT_EQ(::waitpid(running, &status, 0), running);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << Foundation::signalName(signal) << ": status " << status;
        for (const pid_t left : {extension, child}) {
            EXPECT_TRUE(endsSoon(left)) << Foundation::signalName(signal) << ": process " << left << " still runs";
            if (!hasEnded(left)) ::kill(left, SIGKILL);
        }
    }
}

// The device tool holds each extension to its kind's limit, as the phone does, and says so as the
// phone's log does; what it measured is recorded for the answer either way.
TEST(ProcessLauncher, TheToolKillsAnExtensionOverItsKindsLimit) {
    constexpr uint64_t MiB = 1 << 20;
    const FakeExtensions fakes;
    device::DeviceContext context;
    context.deviceDirectory = (fs::path(fakes.folder()) / "phone").string();
    context.extensionDirectory = fakes.folder();
    context.timeout = std::chrono::seconds(10);
    struct Case {
        const char* what;
        const char* extension;
        int takes;  // MiB
        std::string limit;  // as --memory-limit takes it; empty: the default
        bool killed;
        std::optional<uint64_t> limitBytes;  // as recorded
    };
    const std::vector<Case> cases = {
        {"the widget extension past 30 MB", device::kWidgetExtension, 34, "", true, 30 * MiB},
        {"the widget extension under 30 MB", device::kWidgetExtension, 24, "", false, 30 * MiB},
        {"the widget extension with no limit", device::kWidgetExtension, 34, "widget=none", false, std::nullopt},
        {"the widget extension under a lower limit", device::kWidgetExtension, 24, "widget=20", true, 20 * MiB},
        {"the share extension under 120 MB", device::kShareExtension, 34, "", false, 120 * MiB},
        {"the locked extension: no figure known", device::kLockedExtension, 34, "", false, std::nullopt},
    };
    for (const auto& c : cases) {
        fakes.add(c.extension, "exec " + kFake + " allocate " + std::to_string(c.takes));
        device::DeviceContext phone = context;
        if (!c.limit.empty()) ASSERT_EQ(phone.memoryLimits.set(c.limit), "") << c.what;
        const device::ExtensionMemoryScope memory;
        const auto launched = phone.launch(c.extension, nlohmann::json{{"request", "list"}});
        // The fake's answer is no JSON: when it is not killed, that is the error.
        ASSERT_FALSE(launched.ok()) << c.what;
        const std::string what = launched.error().localizedDescription;
        const std::string killed = std::string(c.extension) + " was killed by the system: over its memory limit of " +
                                   (c.limitBytes ? std::to_string(*c.limitBytes / MiB) : "") + " MB (";
        if (c.killed && Foundation::kMemoryLimitsEnforced) {
            EXPECT_EQ(what.rfind(killed, 0), 0u) << c.what << ": " << what;
            // The figure it names is what was measured, past the limit.
            EXPECT_GT(std::stod(what.substr(killed.size())), double(*c.limitBytes / MiB)) << c.what << ": " << what;
        } else {
            EXPECT_EQ(what.find("killed"), std::string::npos) << c.what << ": " << what;
        }
        const auto peaks = memory.peaks();
        ASSERT_EQ(peaks.size(), 1u) << c.what;
        EXPECT_EQ(peaks[0].extension, c.extension) << c.what;
        EXPECT_EQ(peaks[0].limitBytes, c.limitBytes) << c.what;
        if (!c.killed) EXPECT_GE(peaks[0].peakBytes, uint64_t(c.takes) * MiB) << c.what;
    }
}

TEST(ProcessLauncher, MemoryLimitsAreReadAsTheOptionTakesThem) {
    constexpr uint64_t MiB = 1 << 20;
    struct Case {
        std::string text;
        bool accepted;
        std::optional<uint64_t> widget, share, locked;
    };
    const std::vector<Case> cases = {
        {"widget=45", true, 45 * MiB, 120 * MiB, std::nullopt},
        {"share=none", true, 30 * MiB, std::nullopt, std::nullopt},
        {"locked=12.5", true, 30 * MiB, 120 * MiB, uint64_t(12.5 * double(MiB))},
        {"widget=1048576", true, 1048576 * MiB, 120 * MiB, std::nullopt},
        {"phone=3", false}, {"widget", false}, {"widget=", false}, {"widget=0", false}, {"widget=-1", false},
        {"widget=abc", false}, {"widget=30MB", false}, {"widget=1e9", false}, {"widget=nan", false}, {"=30", false},
    };
    for (const auto& c : cases) {
        device::MemoryLimits limits;
        const std::string problem = limits.set(c.text);
        EXPECT_EQ(problem.empty(), c.accepted) << c.text << ": " << problem;
        if (!c.accepted) continue;
        EXPECT_EQ(limits.widget, c.widget) << c.text;
        EXPECT_EQ(limits.share, c.share) << c.text;
        EXPECT_EQ(limits.locked, c.locked) << c.text;
    }
}

// Each typed call reads the answer into its struct: an answer with a field missing, of the wrong
// type or of an unknown value is an error that names the extension and the field, never a crash or
// a JSON exception's text. The fakes stand where the real extensions are looked for.
TEST(ProcessLauncher, AMalformedAnswerIsAnErrorNamingTheField) {
    namespace ext = device::extensions;
    namespace Protocol = ExtensionKit::Protocol;
    const FakeExtensions fakes;
    device::DeviceContext context;
    context.deviceDirectory = (fs::path(fakes.folder()) / "phone").string();
    context.extensionDirectory = fakes.folder();
    context.timeout = std::chrono::seconds(5);
    using Call = std::function<Foundation::Error(const device::DeviceContext&)>;
    // The error of a call that must fail (a success is reported by the row).
    const auto failing = [](auto call) -> Call {
        return [call](const device::DeviceContext& c) {
            auto result = call(c);
            return result.ok() ? Foundation::Error::withDescription("(no error)") : result.error();
        };
    };
    const Call list = failing([](const auto& c) { return ext::list(c); });
    const Call timeline = failing([](const auto& c) { return ext::timeline(c, {"Quorvel_Widget", std::nullopt, Protocol::TimelineKind::timeline}); });
    const Call render = failing([](const auto& c) { return ext::render(c, {"Quorvel_Widget", "systemSmall", std::nullopt, Protocol::ColorScheme::light}); });
    const Call press = failing([](const auto& c) { return ext::pressControl(c); });
    const Call intents = failing([](const auto& c) { return ext::intents(c, ext::IntentExtension::locked); });
    const Call perform = failing([](const auto& c) { return ext::performIntent(c, ext::IntentExtension::widget, {"AppCaptureIntent", {}}); });
    const Call share = failing([](const auto& c) { return ext::share(c, Protocol::ShareRequest{}); });
    const Call locked = failing([](const auto& c) { return ext::locked(c, Protocol::LockedRequest{}); });
    const std::string surface = R"("surface":{"size":{"width":10,"height":20},"nodes":[]})";
    struct Case {
        const char* what;
        const char* extension;
        Call call;
        std::string answer;
        std::vector<std::string> named;  // what the error must name besides the extension
    };
    const std::vector<Case> cases = {
        {"list: items is no array", "Quorvel_WidgetExtension", list, R"({"items":{}})", {"\"items\""}},
        {"list: an item is no object", "Quorvel_WidgetExtension", list, R"({"items":[5]})", {"items[0]", "object"}},
        {"list: a widget without families", "Quorvel_WidgetExtension", list,
         R"({"items":[{"kind":"A","type":"widget","displayName":"A","description":"a"}]})", {"items[0]", "\"families\""}},
        {"list: a family the system has not", "Quorvel_WidgetExtension", list,
         R"({"items":[{"kind":"A","type":"widget","displayName":"A","description":"a","families":["systemHuge"]}]})",
         {"items[0]", "\"families\"", "systemHuge"}},
        {"list: an unknown item type", "Quorvel_WidgetExtension", list,
         R"({"items":[{"kind":"A","type":"gadget","displayName":"A","description":"a"}]})", {"\"type\"", "gadget"}},
        {"list: a control's title a number", "Quorvel_WidgetExtension", list,
         R"({"items":[{"kind":"C","type":"control","displayName":"C","description":"c","title":1,"systemImage":"s","action":"a"}]})",
         {"\"title\"", "a string"}},
        {"timeline: no family", "Quorvel_WidgetExtension", timeline, R"({"kind":"Quorvel_Widget","entries":[]})", {"\"family\""}},
        {"render: a width that is text", "Quorvel_WidgetExtension", render,
         R"({"kind":"K","family":"systemSmall","surface":{"size":{"width":"wide","height":1},"nodes":[]}})", {"\"width\"", "a number"}},
        {"render: no surface", "Quorvel_WidgetExtension", render, R"({"kind":"K","family":"systemSmall"})", {"\"surface\""}},
        {"press: performed a number", "Quorvel_WidgetExtension", press, R"({"control":"C","performed":7,"opened":null})", {"\"performed\""}},
        {"intents: an intent without title", "TessiqLockedExtension", intents, R"({"intents":[{"name":"X"}]})", {"intents[0]", "\"title\""}},
        {"intents: parameters no array", "TessiqLockedExtension", intents,
         R"({"intents":[{"name":"X","title":"X","openAppWhenRun":true,"isDiscoverable":true,"authenticationPolicy":"p","supportedModes":"m",)"
         R"("allowedExecutionTargets":[],"persistentIdentifier":"X","kind":"AppIntent","parameters":3}]})",
         {"intents[0]", "\"parameters\""}},
        {"perform: the result's flag is text", "Quorvel_WidgetExtension", perform,
         R"({"intent":"X","opened":null,"openedApp":true,"result":{"performedOnMainThread":"yes","opensIntent":null}})",
         {"\"result\"", "\"performedOnMainThread\""}},
        {"perform: no result", "Quorvel_WidgetExtension", perform, R"({"intent":"X","opened":null,"openedApp":true})", {"\"result\""}},
        {"share: a message's time is text", "ShareTessiq", share, R"({"messages":[{"at":"soon","text":"t"}],)" + surface + "}", {"\"at\""}},
        {"share: the completion's items negative", "ShareTessiq", share, R"({"messages":[],"completed":{"at":1,"items":-2},)" + surface + "}",
         {"\"items\""}},
        {"locked: an unknown event", "TessiqLockedExtension", locked,
         R"({"screen":{"width":1,"height":2},"steps":[{"event":"jump","isLaunching":true,"hasAutoLaunched":false,"showError":false,)"
         R"("camera":[],"openRequests":1}],"activities":[],)" + surface + "}",
         {"steps[0]", "\"event\"", "jump"}},
        {"locked: no surface", "TessiqLockedExtension", locked, R"({"screen":{"width":1,"height":2},"steps":[],"activities":[]})", {"\"surface\""}},
        {"locked: an icon with no height", "TessiqLockedExtension", locked,
         R"({"screen":{"width":1,"height":2},"icon":{"x":1,"y":2,"width":3},"steps":[],"activities":[],)" + surface + "}",
         {"\"icon\"", "\"height\""}},
    };
    for (const auto& c : cases) {
        fakes.add(c.extension, "cat >/dev/null; printf '%s' '" + c.answer + "'");
        const std::string what = c.call(context).localizedDescription;
        EXPECT_NE(what.find(c.extension), std::string::npos) << c.what << ": " << what;
        for (const auto& name : c.named) EXPECT_NE(what.find(name), std::string::npos) << c.what << ": " << what << " does not name " << name;
        EXPECT_EQ(what.find("json.exception"), std::string::npos) << c.what << ": " << what;
        EXPECT_EQ(what.find("unexpected JSON"), std::string::npos) << c.what << ": " << what;
    }
}
