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
    // cannot stall either side.
    ::fcntl(writeEnd.get(), F_SETFL, O_NONBLOCK);
    ProcessOutcome outcome;
    std::string_view pending = options.input;
    if (pending.empty()) writeEnd.reset();
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    bool timedOut = false;
    while (writeEnd.valid() || readEnd.valid()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd fds[2];
        nfds_t count = 0;
        if (writeEnd.valid()) fds[count++] = {writeEnd.get(), POLLOUT, 0};
        if (readEnd.valid()) fds[count++] = {readEnd.get(), POLLIN, 0};
        const int ready = ::poll(fds, count, int(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        for (nfds_t i = 0; i < count; ++i) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == writeEnd.get()) {
                const ssize_t n = ::write(writeEnd.get(), pending.data(), pending.size());
                if (n > 0) pending.remove_prefix(size_t(n));
                if ((n < 0 && errno != EAGAIN && errno != EINTR) || pending.empty()) writeEnd.reset();  // done, or the child closed it
            } else {
                char buffer[65536];
                const ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
                if (n > 0) outcome.output.append(buffer, size_t(n));
                else if (n == 0 || (errno != EAGAIN && errno != EINTR)) readEnd.reset();
            }
        }
    }
    if (timedOut) ::kill(pid, SIGKILL);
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
