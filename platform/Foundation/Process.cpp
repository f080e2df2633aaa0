#include "Foundation/Process.h"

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

}  // namespace

std::string signalName(int signal) {
    const char* name = signal > 0 ? ::sigabbrev_np(signal) : nullptr;
    return name ? std::string(name) : "SIG" + std::to_string(signal);
}

Result<ProcessOutcome> runProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
    VERIFY(!argv.empty());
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

    const auto output = options.output == ProcessOutput::capture ? std::optional<int>(childOut.get()) : std::nullopt;
    const auto spawned = System::spawnProcess(argv[0], cargs.data(), childIn.get(), output);
    childIn.reset();
    childOut.reset();
    if (!spawned) return startFailure(argv[0], spawned.error().posixCode);
    const pid_t pid = *spawned;

    // Input and output go together, so a child that answers before reading all of a large input
    // cannot stall either side. Its end is watched beside them: closing its pipes is not an end.
    // Setting the flag fails only for a descriptor that is not open, and these were just made.
    (void)System::setNonBlocking(writeEnd.get(), "the child's input");
    (void)System::setNonBlocking(readEnd.get(), "the child's output");
    auto exitWatch = System::watchChildExit(pid);
    ProcessOutcome outcome;
    std::string_view pending = options.input;
    if (pending.empty()) writeEnd.reset();
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    const auto timeLeft = [&] { return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()); };
    const auto readSome = [&] {
        char buffer[65536];
        const auto n = System::readSome(readEnd.get(), buffer, sizeof buffer, "the child's output");
        // A pipe that cannot be read is done with, like one at its end; none: nothing there yet.
        const std::optional<size_t> got = n ? *n : std::optional<size_t>(0);
        if (got == size_t(0)) readEnd.reset();
        else if (got) outcome.output.append(buffer, *got);
        return got.value_or(0) > 0;
    };
    bool timedOut = false;
    while (!System::childHasEnded(pid)) {
        const auto left = timeLeft();
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd fds[3];
        nfds_t count = 0;
        if (writeEnd.valid()) fds[count++] = {writeEnd.get(), POLLOUT, 0};
        if (readEnd.valid()) fds[count++] = {readEnd.get(), POLLIN, 0};
        if (exitWatch) fds[count++] = {exitWatch->get(), POLLIN, 0};
        // Without a descriptor that tells of its end, the child is looked at every few milliseconds.
        const auto ready = System::waitForAny({fds, count}, std::min<std::chrono::milliseconds>(left, std::chrono::milliseconds(exitWatch ? 1000 : 20)));
        if (!ready) {
            timedOut = true;  // it can no longer be watched, so it is stopped rather than waited for blindly
            break;
        }
        for (nfds_t i = 0; *ready > 0 && i < count; ++i) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == writeEnd.get()) {
                const auto n = System::writeSome(writeEnd.get(), pending, "the child's input");
                if (n) pending.remove_prefix(*n);
                if (!n || pending.empty()) writeEnd.reset();  // done, or the child closed it
            } else if (fds[i].fd == readEnd.get()) {
                readSome();
            }
        }
    }
    // Fails only for a child that is gone already, which the wait below collects just the same.
    if (timedOut) (void)System::sendSignal(pid, SIGKILL);
    // What the child wrote before it ended is still in the pipe; a process it left behind may hold
    // the pipe open, so only what is there now is read, and never past the deadline.
    while (!timedOut && readEnd.valid() && timeLeft().count() > 0 && readSome()) {}
    // Only a child collected elsewhere (SIGCHLD ignored) cannot be waited for; with its status
    // lost, it reads as having exited with 0.
    System::ChildEnd ended;
    if (auto collected = System::waitForChild(pid)) ended = *collected;
    const int status = ended.status;
    outcome.peakKilobytes = ended.peakKilobytes;
    if (timedOut) {
        outcome.ending = ProcessOutcome::Ending::timedOut;
    } else if (WIFSIGNALED(status)) {
        outcome.ending = ProcessOutcome::Ending::signaled;
        outcome.signal = WTERMSIG(status);
    } else {
        outcome.exitStatus = WEXITSTATUS(status);
    }
    return outcome;
}

}  // namespace Foundation
