// The system calls about processes: pipes to children, starting, signalling and collecting them,
// and this process's own signal and allocator settings. Wrapped once like the file calls in
// System.cpp: EINTR retried here, failures as Errors.
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Foundation/System.h"

extern char** environ;

namespace Foundation::System {

Result<Pipe> makePipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return posixError(errno, "pipe");
    return Pipe{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

Result<pid_t> spawnProcess(const std::string& program, char* const arguments[], int input, std::optional<int> output) {
    posix_spawn_file_actions_t actions;
    if (const int code = ::posix_spawn_file_actions_init(&actions); code != 0) return posixError(code, program);
    ::posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    if (output) ::posix_spawn_file_actions_adddup2(&actions, *output, STDOUT_FILENO);
    else ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int code = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, arguments, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (code != 0) return posixError(code, program);
    return pid;
}

Result<void> setNonBlocking(int fd, const std::string& what) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return posixError(errno, what);
    return {};
}

Result<void> sendSignal(pid_t pid, int signal) {
    if (::kill(pid, signal) != 0) return posixError(errno, "process " + std::to_string(pid));
    return {};
}

Result<ChildEnd> waitForChild(pid_t pid) {
    ChildEnd end;
    struct rusage usage {};
    while (::wait4(pid, &end.status, 0, &usage) < 0)
        if (errno != EINTR) return posixError(errno, "process " + std::to_string(pid));
    end.peakKilobytes = usage.ru_maxrss;
    return end;
}

Result<void> signalThread(pthread_t thread, int signal) {
    if (const int code = ::pthread_kill(thread, signal); code != 0) return posixError(code, "thread");
    return {};
}

Result<sigset_t> blockSignals(const sigset_t& signals) {
    sigset_t before;
    if (const int code = ::pthread_sigmask(SIG_BLOCK, &signals, &before); code != 0) return posixError(code, "signal mask");
    return before;
}

Result<void> restoreSignalMask(const sigset_t& mask) {
    if (const int code = ::pthread_sigmask(SIG_SETMASK, &mask, nullptr); code != 0) return posixError(code, "signal mask");
    return {};
}

Result<int> waitForSignal(const sigset_t& signals) {
    int received = 0;
    if (const int code = ::sigwait(&signals, &received); code != 0) return posixError(code, "signal");
    return received;
}

Result<void> ignoreBrokenPipes() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    if (::sigaction(SIGPIPE, &action, nullptr) != 0) return posixError(errno, "SIGPIPE");
    return {};
}

// mallopt() sets no errno: it only says whether it took the value.
Result<void> limitAllocatorArenas(int arenas) {
    if (::mallopt(M_ARENA_MAX, arenas) != 1) return Error::withDescription("the allocator refused an arena limit of " + std::to_string(arenas));
    return {};
}

Result<void> setAllocatorThresholds(size_t mapAbove, size_t trimAbove) {
    // Both are set even when the first is refused: each helps on its own.
    const bool mapped = ::mallopt(M_MMAP_THRESHOLD, int(mapAbove)) == 1;
    const bool trimmed = ::mallopt(M_TRIM_THRESHOLD, int(trimAbove)) == 1;
    if (!mapped || !trimmed) return Error::withDescription("the allocator refused its thresholds");
    return {};
}

}  // namespace Foundation::System
