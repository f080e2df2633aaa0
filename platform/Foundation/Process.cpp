#include "Foundation/Process.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/wait.h>

#include "Foundation/System.h"

namespace Foundation {

namespace {

Error startFailure(const std::string& program, int code) {
    return Error::withDescription("cannot start " + program + ": " + std::strerror(code), code);
}

// A child that stops reading must not kill the parent with SIGPIPE: writes fail with EPIPE instead.
void ignoreBrokenPipes() {
    // Only an invalid signal makes it fail; a write to a gone child would then end this process, as
    // it would without the call: there is nothing better to do.
    static const bool ignored = System::ignoreBrokenPipes().ok();
    (void)ignored;
}

// The children being waited for, by pid (which is also their process group), for stopAllProcesses.
// Plain atomics in a fixed table, so that a signal handler can walk it. A child that finds no free
// slot is still ended by its run; only a stop cannot reach it (its parent-death signal remains).
constexpr size_t kTrackedChildren = 256;
std::atomic<pid_t> g_children[kTrackedChildren];
// Counts stops, so that a run tells a kill of stopAllProcesses from one of its own.
std::atomic<unsigned> g_stops{0};
std::atomic<bool> g_refusing{false};
static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<unsigned>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

Error refusal(const std::string& program) {
    auto error = Error::withDescription("cannot start " + program + ": this program is stopping", ECANCELED);
    error.posixCode = ECANCELED;
    return error;
}

class TrackedChild {
public:
    explicit TrackedChild(pid_t pid) {
        for (auto& slot : g_children) {
            pid_t free = 0;
            if (slot.compare_exchange_strong(free, pid)) {
                m_slot = &slot;
                return;
            }
        }
    }
    // Before the child is collected, so that a stop never signals a pid that was given out again.
    void release() {
        if (m_slot) m_slot->store(0);
        m_slot = nullptr;
    }
    ~TrackedChild() { release(); }
    TrackedChild(const TrackedChild&) = delete;
    TrackedChild& operator=(const TrackedChild&) = delete;

private:
    std::atomic<pid_t>* m_slot = nullptr;
};

// The signals that end a program, held back while a child is started and entered in the table, so
// that a stop sees every child that runs.
sigset_t terminatingSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&signals, signal);
    return signals;
}

void stopAndEnd(int signal) {
    stopAllProcesses(AfterStop::refuse);
    System::raiseWithDefaultDisposition(signal);
}

// The first terminating signal a deferring program got, 0 until one comes.
std::atomic<int> g_deferredSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "read and written in a signal handler");

void stopAndDefer(int signal) {
    int none = 0;
    if (!g_deferredSignal.compare_exchange_strong(none, signal)) return System::raiseWithDefaultDisposition(signal);
    stopAllProcesses(AfterStop::refuse);
}

}  // namespace

std::string signalName(int signal) {
    const char* name = signal > 0 ? ::sigabbrev_np(signal) : nullptr;
    return name ? std::string(name) : "SIG" + std::to_string(signal);
}

void stopAllProcesses(AfterStop after) {
    // Refusing first: a run that enters its child after this walk sees the flag (see runProcess).
    if (after == AfterStop::refuse) g_refusing.store(true);
    g_stops.fetch_add(1);
    for (auto& slot : g_children) {
        const pid_t pid = slot.load();
        // A child whose group is gone already needs nothing; the errors say only that.
        if (pid > 0) (void)System::killProcessGroup(pid);
    }
}

Result<void> stopChildrenOnTerminatingSignals() {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) TRY(System::handleSignalUnlessIgnored(signal, stopAndEnd));
    return {};
}

Result<void> deferTerminatingSignals() {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) TRY(System::handleSignalUnlessIgnored(signal, stopAndDefer));
    return {};
}

void endIfStopped() {
    if (const int signal = g_deferredSignal.load()) System::raiseWithDefaultDisposition(signal);
}

Result<ProcessOutcome> runProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
    VERIFY(!argv.empty());
    if (g_refusing.load()) return refusal(argv[0]);
    ignoreBrokenPipes();
    std::vector<std::string> args = argv;
    std::vector<char*> cargs;
    for (auto& a : args) cargs.push_back(a.data());
    cargs.push_back(nullptr);

    auto toChild = System::makePipe();
    if (!toChild) return startFailure(argv[0], toChild.error().posixCode);
    System::UniqueFd writeEnd = std::move(toChild->writeEnd), childIn = std::move(toChild->readEnd);
    auto fromChild = System::makePipe();
    if (!fromChild) return startFailure(argv[0], fromChild.error().posixCode);
    System::UniqueFd readEnd = std::move(fromChild->readEnd), childOut = std::move(fromChild->writeEnd);

    const unsigned stopsBefore = g_stops.load();
    const auto output = options.output == ProcessOutput::capture ? std::optional<int>(childOut.get()) : std::nullopt;
    // Blocking fails only for invalid signals; these are valid.
    const auto heldBack = System::blockSignals(terminatingSignals());
    const auto spawned = System::spawnProcess(argv[0], cargs.data(), childIn.get(), output);
    std::optional<TrackedChild> tracked;
    if (spawned) tracked.emplace(*spawned);
    if (heldBack) (void)System::restoreSignalMask(*heldBack);
    childIn.reset();
    childOut.reset();
    if (!spawned) return startFailure(argv[0], spawned.error().posixCode);
    const pid_t pid = *spawned;
    // Entered before this look, so either a refusing stop's walk finds the child or this sees the flag.
    if (g_refusing.load()) {
        (void)System::killProcessGroup(pid);
        tracked.reset();
        // Collected only to leave no zombie; it was killed, so the wait is short.
        (void)System::waitForChild(pid);
        return refusal(argv[0]);
    }

    // Input and output go together, so a child that answers before reading all of a large input
    // cannot stall either side. Its end is watched beside them: closing its pipes is not an end.
    // Setting the flag fails only for a descriptor that is not open, and these were just made.
    (void)System::setNonBlocking(writeEnd.get(), "the child's input");
    (void)System::setNonBlocking(readEnd.get(), "the child's output");
    auto exitWatch = System::watchChildExit(pid);
    // Opened while the child is certainly there (it is not collected yet); without /proc nothing is
    // measured.
    std::optional<System::UniqueFd> status;
    if (options.memory == MemoryWatch::measure)
        if (auto opened = System::openProcessStatus(pid)) status = std::move(*opened);
    const std::optional<uint64_t> limit = kMemoryLimitsEnforced ? options.memoryLimit : std::nullopt;

    ProcessOutcome outcome;
    std::optional<ProcessOutcome::Ending> killedFor;
    const auto measure = [&] {
        if (!status) return;
        const auto footprint = System::readFootprint(status->get());
        // Unreadable, or none as it ends: nothing new about it.
        if (!footprint || !*footprint) return;
        outcome.footprintPeak = std::max(outcome.footprintPeak, (*footprint)->peakSoFar);
        // Ended for what it holds now, as the phone ends it; a past peak is only reported.
        if (limit && (*footprint)->now > *limit) {
            killedFor = ProcessOutcome::Ending::overMemoryLimit;
            outcome.footprintPeak = std::max(outcome.footprintPeak, (*footprint)->now);
        }
    };
    std::string_view pending = options.input;
    if (pending.empty()) writeEnd.reset();
    const auto now = [] { return std::chrono::steady_clock::now(); };
    const auto deadline = now() + options.timeout;
    const auto timeLeft = [&] { return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now()); };
    const auto readSome = [&] {
        char buffer[65536];
        const auto n = System::readSome(readEnd.get(), buffer, sizeof buffer, "the child's output");
        // A pipe that cannot be read is done with, like one at its end; none: nothing there yet.
        const std::optional<size_t> got = n ? *n : std::optional<size_t>(0);
        if (got == size_t(0)) readEnd.reset();
        if (got.value_or(0) == 0) return false;
        if (outcome.output.size() + *got > options.outputLimit) {
            killedFor = ProcessOutcome::Ending::outputTooLarge;
            readEnd.reset();
            return false;
        }
        outcome.output.append(buffer, *got);
        return true;
    };
    measure();
    auto nextMeasure = now() + kFootprintInterval;
    while (!killedFor && !System::childHasEnded(pid)) {
        const auto left = timeLeft();
        if (left.count() <= 0) {
            killedFor = ProcessOutcome::Ending::timedOut;
            break;
        }
        if (status && now() >= nextMeasure) {
            measure();
            nextMeasure = now() + kFootprintInterval;
            if (killedFor) break;
        }
        pollfd fds[3];
        nfds_t count = 0;
        if (writeEnd.valid()) fds[count++] = {writeEnd.get(), POLLOUT, 0};
        if (readEnd.valid()) fds[count++] = {readEnd.get(), POLLIN, 0};
        if (exitWatch) fds[count++] = {exitWatch->get(), POLLIN, 0};
        // Without a descriptor that tells of its end, the child is looked at every few milliseconds.
        auto wait = std::min<std::chrono::milliseconds>(left, std::chrono::milliseconds(exitWatch ? 1000 : 20));
        if (status) wait = std::min(wait, std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(nextMeasure - now())));
        const auto ready = System::waitForAny({fds, count}, wait);
        if (!ready) {
            killedFor = ProcessOutcome::Ending::timedOut;  // it can no longer be watched, so it is stopped rather than waited for blindly
            break;
        }
        for (nfds_t i = 0; *ready > 0 && i < count && !killedFor; ++i) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == writeEnd.get()) {
                const auto n = System::writeSome(writeEnd.get(), pending, "the child's input");
                if (n) pending.remove_prefix(*n);
                if (!n || pending.empty()) writeEnd.reset();  // done, or the child closed it
            } else if (fds[i].fd == readEnd.get()) {
                // Read before its output is taken: a child that writes more than the pipe holds waits
                // here with all it has, so its peak up to this answer is never missed.
                measure();
                if (!killedFor) readSome();
            }
        }
    }
    // The child's group goes with it: killed now when the run ends it, or, when it ended by itself,
    // whatever it left running (its own pid is not given out again until it is collected below).
    // Fails only when nothing of the group is left. The child itself is killed apart as well, in case
    // it left its group.
    (void)System::killProcessGroup(pid);
    if (killedFor) (void)System::sendSignal(pid, SIGKILL);
    // What the child wrote before it ended is still in the pipe; its group is gone, so the pipe ends
    // soon, but still never past the deadline.
    while (!killedFor && readEnd.valid() && timeLeft().count() > 0 && readSome()) {}
    tracked.reset();
    // Only a child collected elsewhere (SIGCHLD ignored) cannot be waited for; with its status
    // lost, it reads as having exited with 0.
    System::ChildEnd ended;
    if (auto collected = System::waitForChild(pid)) ended = *collected;
    const int endStatus = ended.status;
    outcome.peakKilobytes = ended.peakKilobytes;
    if (killedFor) {
        outcome.ending = *killedFor;
    } else if (WIFSIGNALED(endStatus)) {
        const bool stopped = WTERMSIG(endStatus) == SIGKILL && g_stops.load() != stopsBefore;
        outcome.ending = stopped ? ProcessOutcome::Ending::stopped : ProcessOutcome::Ending::signaled;
        outcome.signal = WTERMSIG(endStatus);
    } else {
        outcome.exitStatus = WEXITSTATUS(endStatus);
    }
    return outcome;
}

}  // namespace Foundation
