#include "Foundation/Process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Foundation/System.h"

extern char** environ;

namespace Foundation {

namespace {

Error startFailure(const std::string& program, int code) {
    return Error::withDescription("cannot start " + program + ": " + std::strerror(code), code);
}

// A child that stops reading must not kill the parent with SIGPIPE: writes fail with EPIPE instead.
void ignoreBrokenPipes() {
    static const bool ignored = [] {
        struct sigaction action {};
        action.sa_handler = SIG_IGN;
        return ::sigaction(SIGPIPE, &action, nullptr) == 0;
    }();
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

    int toChild[2], fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0) return startFailure(argv[0], errno);
    System::UniqueFd writeEnd(toChild[1]), childIn(toChild[0]);
    if (::pipe2(fromChild, O_CLOEXEC) != 0) return startFailure(argv[0], errno);
    System::UniqueFd readEnd(fromChild[0]), childOut(fromChild[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, childIn.get(), STDIN_FILENO);
    if (options.output == ProcessOutput::capture) posix_spawn_file_actions_adddup2(&actions, childOut.get(), STDOUT_FILENO);
    else posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, cargs[0], &actions, nullptr, cargs.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    childIn.reset();
    childOut.reset();
    if (spawned != 0) return startFailure(argv[0], spawned);

    // Input and output go together, so a child that answers before reading all of a large input
    // cannot stall either side. Its end is watched beside them: closing its pipes is not an end.
    ::fcntl(writeEnd.get(), F_SETFL, O_NONBLOCK);
    ::fcntl(readEnd.get(), F_SETFL, O_NONBLOCK);
    auto exitWatch = System::watchChildExit(pid);
    ProcessOutcome outcome;
    std::string_view pending = options.input;
    if (pending.empty()) writeEnd.reset();
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    const auto timeLeft = [&] { return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()); };
    const auto readSome = [&] {
        char buffer[65536];
        const ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
        if (n > 0) outcome.output.append(buffer, size_t(n));
        else if (n == 0 || (errno != EAGAIN && errno != EINTR)) readEnd.reset();
        return n > 0;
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
        const int ready = ::poll(fds, count, int(std::min<long long>(left.count(), exitWatch ? 1000 : 20)));
        if (ready < 0 && errno != EINTR) {
            timedOut = true;  // it can no longer be watched, so it is stopped rather than waited for blindly
            break;
        }
        for (nfds_t i = 0; ready > 0 && i < count; ++i) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == writeEnd.get()) {
                const ssize_t n = ::write(writeEnd.get(), pending.data(), pending.size());
                if (n > 0) pending.remove_prefix(size_t(n));
                if ((n < 0 && errno != EAGAIN && errno != EINTR) || pending.empty()) writeEnd.reset();  // done, or the child closed it
            } else if (fds[i].fd == readEnd.get()) {
                readSome();
            }
        }
    }
    if (timedOut) ::kill(pid, SIGKILL);
    // What the child wrote before it ended is still in the pipe; a process it left behind may hold
    // the pipe open, so only what is there now is read, and never past the deadline.
    while (!timedOut && readEnd.valid() && timeLeft().count() > 0 && readSome()) {}
    int status = 0;
    struct rusage usage {};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {}
    outcome.peakKilobytes = usage.ru_maxrss;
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
