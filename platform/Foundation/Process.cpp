#include "Foundation/Process.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <string_view>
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

namespace {

// A child started with a pipe to its input and, when captured, one from its output, entered in the
// table a stop walks.
struct StartedChild {
    pid_t pid = 0;
    std::optional<TrackedChild> tracked;
    System::UniqueFd input, output;  // this side's ends
    unsigned stopsBefore = 0;        // g_stops when it started: a later stop's kill is told apart
};

// Starts argv as a child into `child`; the reason it could not be, a refusal once stopping began.
Result<void> startChild(const std::vector<std::string>& argv, const ProcessOptions& options, StartedChild& child) {
    std::vector<std::string> args = argv;
    std::vector<char*> cargs;
    for (auto& a : args) cargs.push_back(a.data());
    cargs.push_back(nullptr);

    auto toChild = System::makePipe();
    if (!toChild) return startFailure(argv[0], toChild.error().posixCode);
    child.input = std::move(toChild->writeEnd);
    System::UniqueFd childIn = std::move(toChild->readEnd);
    auto fromChild = System::makePipe();
    if (!fromChild) return startFailure(argv[0], fromChild.error().posixCode);
    child.output = std::move(fromChild->readEnd);
    System::UniqueFd childOut = std::move(fromChild->writeEnd);

    child.stopsBefore = g_stops.load();
    const auto output = options.output == ProcessOutput::capture ? std::optional<int>(childOut.get()) : std::nullopt;
    // Blocking fails only for invalid signals; these are valid.
    const auto heldBack = System::blockSignals(terminatingSignals());
    const auto spawned = System::spawnProcess(argv[0], cargs.data(), childIn.get(), output);
    if (spawned) child.tracked.emplace(*spawned);
    if (heldBack) (void)System::restoreSignalMask(*heldBack);
    if (!spawned) return startFailure(argv[0], spawned.error().posixCode);
    child.pid = *spawned;
    // Entered before this look, so either a refusing stop's walk finds the child or this sees the flag.
    if (g_refusing.load()) {
        (void)System::killProcessGroup(child.pid);
        child.tracked.reset();
        // Collected only to leave no zombie; it was killed, so the wait is short.
        (void)System::waitForChild(child.pid);
        return refusal(argv[0]);
    }
    return {};
}

// Feeds a child its input and takes its output together, so that a child that answers before
// reading all of a large input cannot stall either side, while it keeps to its time, memory and
// output; its end is watched beside them (closing its pipes is not an end).
class ChildWatch {
public:
    ChildWatch(StartedChild& child, const ProcessOptions& options, ProcessOutcome& outcome)
        : m_child(child), m_options(options), m_outcome(outcome), m_pending(options.input),
          m_deadline(std::chrono::steady_clock::now() + options.timeout),
          m_limit(kMemoryLimitsEnforced ? options.memoryLimit : std::nullopt) {
        // Setting the flag fails only for a descriptor that is not open, and these were just made.
        (void)System::setNonBlocking(child.input.get(), "the child's input");
        (void)System::setNonBlocking(child.output.get(), "the child's output");
        if (auto watch = System::watchChildExit(child.pid)) m_exitWatch = std::move(*watch);
        // Opened while the child is certainly there (it is not collected yet); without /proc nothing
        // is measured.
        if (options.memory == MemoryWatch::measure)
            if (auto opened = System::openProcessStatus(child.pid)) m_status = std::move(*opened);
        if (m_pending.empty()) child.input.reset();
    }

    // Until the child ends, or the run ends it; why it did, if it did.
    std::optional<ProcessOutcome::Ending> untilEnd() {
        measureFootprint();
        m_nextMeasure = now() + kFootprintInterval;
        while (!m_killedFor && !System::childHasEnded(m_child.pid)) {
            if (timeLeft().count() <= 0) {
                m_killedFor = ProcessOutcome::Ending::timedOut;
                break;
            }
            if (m_status && now() >= m_nextMeasure) {
                measureFootprint();
                m_nextMeasure = now() + kFootprintInterval;
                if (m_killedFor) break;
            }
            if (!serveReadyPipes()) {
                m_killedFor = ProcessOutcome::Ending::timedOut;  // it can no longer be watched, so it is stopped rather than waited for blindly
                break;
            }
        }
        return m_killedFor;
    }

    // What the child wrote before it ended is still in the pipe; its group is gone, so the pipe
    // ends soon, but still never past the deadline.
    // Why the run ended the child, the drain included (an answer found too large only there).
    std::optional<ProcessOutcome::Ending> drainOutput() {
        while (!m_killedFor && m_child.output.valid() && timeLeft().count() > 0 && readSome()) {}
        return m_killedFor;
    }

private:
    static std::chrono::steady_clock::time_point now() { return std::chrono::steady_clock::now(); }
    std::chrono::milliseconds timeLeft() const { return std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - now()); }

    void measureFootprint() {
        if (!m_status) return;
        const auto footprint = System::readFootprint(m_status->get());
        // Unreadable, or none as it ends: nothing new about it.
        if (!footprint || !*footprint) return;
        m_outcome.footprintPeak = std::max(m_outcome.footprintPeak, (*footprint)->peakSoFar);
        // Ended for what it holds now, as the phone ends it; a past peak is only reported.
        if (m_limit && (*footprint)->now > *m_limit) {
            m_killedFor = ProcessOutcome::Ending::overMemoryLimit;
            m_outcome.footprintPeak = std::max(m_outcome.footprintPeak, (*footprint)->now);
        }
    }

    // Some of the child's output, kept within the limit; false when none came or the pipe is done.
    bool readSome() {
        char buffer[65536];
        const auto n = System::readSome(m_child.output.get(), buffer, sizeof buffer, "the child's output");
        // A pipe that cannot be read is done with, like one at its end; none: nothing there yet.
        const std::optional<size_t> got = n ? *n : std::optional<size_t>(0);
        if (got == size_t(0)) m_child.output.reset();
        if (got.value_or(0) == 0) return false;
        if (m_outcome.output.size() + *got > m_options.outputLimit) {
            m_killedFor = ProcessOutcome::Ending::outputTooLarge;
            m_child.output.reset();
            return false;
        }
        m_outcome.output.append(buffer, *got);
        return true;
    }

    void writeSome() {
        const auto n = System::writeSome(m_child.input.get(), m_pending, "the child's input");
        if (n) m_pending.remove_prefix(*n);
        if (!n || m_pending.empty()) m_child.input.reset();  // done, or the child closed it
    }

    // Waits for a pipe or the child's end (no longer than the time left or the next measure) and
    // serves what is ready; false when the wait itself fails.
    bool serveReadyPipes() {
        pollfd fds[3];
        nfds_t count = 0;
        if (m_child.input.valid()) fds[count++] = {m_child.input.get(), POLLOUT, 0};
        if (m_child.output.valid()) fds[count++] = {m_child.output.get(), POLLIN, 0};
        if (m_exitWatch) fds[count++] = {m_exitWatch->get(), POLLIN, 0};
        // Without a descriptor that tells of its end, the child is looked at every few milliseconds.
        // Never negative: a deadline passed since it was checked is a wait of none (poll waits without
        // end for a negative one), and the loop then stops the child.
        auto wait = std::clamp<std::chrono::milliseconds>(timeLeft(), std::chrono::milliseconds(0), std::chrono::milliseconds(m_exitWatch ? 1000 : 20));
        if (m_status)
            wait = std::min(wait, std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(m_nextMeasure - now())));
        const auto ready = System::waitForAny({fds, count}, wait);
        if (!ready) return false;
        for (nfds_t i = 0; *ready > 0 && i < count && !m_killedFor; ++i) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == m_child.input.get()) {
                writeSome();
            } else if (fds[i].fd == m_child.output.get()) {
                // Read before its output is taken: a child that writes more than the pipe holds waits
                // here with all it has, so its peak up to this answer is never missed.
                measureFootprint();
                if (!m_killedFor) readSome();
            }
        }
        return true;
    }

    StartedChild& m_child;
    const ProcessOptions& m_options;
    ProcessOutcome& m_outcome;
    std::string_view m_pending;  // input not yet written
    std::chrono::steady_clock::time_point m_deadline, m_nextMeasure;
    std::optional<uint64_t> m_limit;
    std::optional<System::UniqueFd> m_exitWatch;  // readable once the child ends, where the system offers one
    std::optional<System::UniqueFd> m_status;
    std::optional<ProcessOutcome::Ending> m_killedFor;
};

// Collects the child, whose group is gone: how it ended goes into `outcome`.
void collectChild(StartedChild& child, std::optional<ProcessOutcome::Ending> killedFor, ProcessOutcome& outcome) {
    child.tracked.reset();
    // Only a child collected elsewhere (SIGCHLD ignored) cannot be waited for; with its status
    // lost, it reads as having exited with 0.
    System::ChildEnd ended;
    if (auto collected = System::waitForChild(child.pid)) ended = *collected;
    const int endStatus = ended.status;
    outcome.peakKilobytes = ended.peakKilobytes;
    if (killedFor) {
        outcome.ending = *killedFor;
    } else if (WIFSIGNALED(endStatus)) {
        const bool stopped = WTERMSIG(endStatus) == SIGKILL && g_stops.load() != child.stopsBefore;
        outcome.ending = stopped ? ProcessOutcome::Ending::stopped : ProcessOutcome::Ending::signaled;
        outcome.signal = WTERMSIG(endStatus);
    } else {
        outcome.exitStatus = WEXITSTATUS(endStatus);
    }
}

}  // namespace

Result<ProcessOutcome> runProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
    VERIFY(!argv.empty());
    if (g_refusing.load()) return refusal(argv[0]);
    ignoreBrokenPipes();
    StartedChild child;
    TRY(startChild(argv, options, child));
    ProcessOutcome outcome;
    ChildWatch watch(child, options, outcome);
    const auto killedFor = watch.untilEnd();
    // The child's group goes with it: killed now when the run ends it, or, when it ended by itself,
    // whatever it left running (its own pid is not given out again until it is collected below).
    // Fails only when nothing of the group is left. The child itself is killed apart as well, in case
    // it left its group.
    (void)System::killProcessGroup(child.pid);
    if (killedFor) (void)System::sendSignal(child.pid, SIGKILL);
    collectChild(child, watch.drainOutput(), outcome);
    return outcome;
}

}  // namespace Foundation
