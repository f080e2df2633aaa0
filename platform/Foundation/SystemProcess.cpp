// The system calls about processes: pipes to children, starting, signalling and collecting them,
// and this process's own signal and allocator settings. Wrapped once like the file calls in
// System.cpp: EINTR retried here, failures as Errors.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <csignal>
#include <fcntl.h>
#include <malloc.h>
#include <memory>
#include <sched.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <linux/close_range.h>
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

namespace {

// What the child needs between fork and exec, all of it made before the fork: the child of a
// process with threads may only make system calls until it has run the program.
struct ChildSetup {
    const char* program;
    char* const* arguments;
    int input;
    int output;          // -1: /dev/null
    int failure;         // where the child writes errno when it cannot run the program
    pid_t parent;
    sigset_t emptyMask;
};

// The sanitizers' runtimes watch fork but not a child that shares this process's memory: under them
// the child is a copy. Elsewhere it borrows the memory (and a stack of its own) until it runs the
// program, as posix_spawn does, so that starting one costs no copy of this process's page tables.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kChildSharesMemory = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kChildSharesMemory = false;
#else
constexpr bool kChildSharesMemory = true;
#endif
#else
constexpr bool kChildSharesMemory = true;
#endif
// The child's stack while it shares the memory: a few system calls need little.
constexpr size_t kChildStack = size_t(64) << 10;

// Marks every descriptor from 3 up close-on-exec, so that the program gets only 0, 1 and 2 and the
// failure pipe stays open until the exec. Kernels before 5.11 have no close_range flag for it.
void closeOthersOnExec() {
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    struct rlimit files {};
    const rlim_t last = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY ? std::min<rlim_t>(files.rlim_cur, 1 << 20) : 65536;
    for (int fd = 3; rlim_t(fd) < last; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

[[noreturn]] void failChild(int failure) {
    const int code = errno;
    // The parent reads the four bytes or the end of the pipe; nothing else can be done here.
    [[maybe_unused]] const ssize_t written = ::write(failure, &code, sizeof code);
    ::_exit(127);
}

[[noreturn]] void startChild(const ChildSetup& setup) {
    // Killed should the thread that started it die first; if it already has, the child is orphaned
    // and ends here instead of running without anyone to end it.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) failChild(setup.failure);
    if (::getppid() != setup.parent) ::_exit(127);
    if (::setpgid(0, 0) != 0) failChild(setup.failure);
    // Handlers end at the exec anyway; ignored signals would stay ignored (a server ignores SIGPIPE).
    // All signals are blocked here, so none reaches a handler of the parent's meanwhile. SIGKILL,
    // SIGSTOP and the C library's own signals refuse, which is right.
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &byDefault, nullptr);
    // Its own group is a background job on a terminal: a write to the terminal's stderr (or a read)
    // would stop it under `stty tostop` until its deadline. A phone's extension never waits on a
    // terminal, so these two, and only these, are ignored.
    struct sigaction ignored {};
    ignored.sa_handler = SIG_IGN;
    ::sigaction(SIGTTOU, &ignored, nullptr);
    ::sigaction(SIGTTIN, &ignored, nullptr);
    // A launcher started without a standard error (or with a descriptor of its own there, closed at
    // the exec) gives its child /dev/null there, never whatever the child opens first.
    if (const int flags = ::fcntl(STDERR_FILENO, F_GETFD); flags < 0 || (flags & FD_CLOEXEC)) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null < 0 || (null != STDERR_FILENO && ::dup2(null, STDERR_FILENO) < 0)) failChild(setup.failure);
    }
    // Copied above 2 first: a pipe end may itself be 0 or 1 when this process was started without them.
    const int input = ::fcntl(setup.input, F_DUPFD_CLOEXEC, 3);
    const int output = setup.output >= 0 ? ::fcntl(setup.output, F_DUPFD_CLOEXEC, 3) : ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (input < 0 || output < 0) failChild(setup.failure);
    if (::dup2(input, STDIN_FILENO) < 0 || ::dup2(output, STDOUT_FILENO) < 0) failChild(setup.failure);
    closeOthersOnExec();
    if (::sigprocmask(SIG_SETMASK, &setup.emptyMask, nullptr) != 0) failChild(setup.failure);
    ::execve(setup.program, setup.arguments, environ);
    failChild(setup.failure);
}

int startSharingChild(void* setup) { startChild(*static_cast<const ChildSetup*>(setup)); }

// The child, started as a copy of this process or (kChildSharesMemory) sharing its memory, this thread
// waiting until the child has run the program or ended.
// `stack` is the child's stack when it shares memory (kChildStack bytes), allocated before any signal
// is blocked: an allocation that throws must not leave the thread's signals blocked.
pid_t startChildProcess(const ChildSetup& setup, char* stack) {
    if constexpr (!kChildSharesMemory) {
        const pid_t pid = ::fork();
        if (pid == 0) startChild(setup);
        return pid;
    }
    // The stack grows down from its end, kept aligned as the ABI asks.
    void* const top = reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(stack) + kChildStack) & ~uintptr_t(63));
    return ::clone(startSharingChild, top, CLONE_VM | CLONE_VFORK | SIGCHLD, const_cast<ChildSetup*>(&setup));
}

}  // namespace

Result<pid_t> spawnProcess(const std::string& program, char* const arguments[], int input, std::optional<int> output) {
    auto failurePipe = TRY(makePipe());
    ChildSetup setup{program.c_str(), arguments, input, output.value_or(-1), failurePipe.writeEnd.get(), ::getpid(), {}};
    sigemptyset(&setup.emptyMask);
    // Blocked in this thread across the fork, so that the child runs no handler of the parent's
    // before its dispositions are reset; put back at once after.
    const auto stack = kChildSharesMemory ? std::make_unique<char[]>(kChildStack) : nullptr;
    sigset_t all, before;
    sigfillset(&all);
    if (const int code = ::pthread_sigmask(SIG_SETMASK, &all, &before); code != 0) return posixError(code, program);
    const pid_t pid = startChildProcess(setup, stack.get());
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (pid < 0) return posixError(forkError, program);
    // The child has done it before running the program; when it shares memory this thread resumes
    // only after that, and this fails (EACCES). Kept for the copied child, which may not have yet.
    ::setpgid(pid, pid);
    failurePipe.writeEnd.reset();
    // The end of the pipe (closed by the exec) means the program runs; four bytes are its errno.
    int code = 0;
    ssize_t got;
    while ((got = ::read(failurePipe.readEnd.get(), &code, sizeof code)) < 0 && errno == EINTR) {}
    if (got == ssize_t(sizeof code)) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        return posixError(code, program);
    }
    return pid;
}

Result<void> killProcessGroup(pid_t group) {
    if (::kill(-group, SIGKILL) != 0) return posixError(errno, "process group " + std::to_string(group));
    return {};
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

Result<std::optional<int>> waitForSignal(const sigset_t& signals, std::chrono::milliseconds timeout) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    const struct timespec wait {seconds.count(), long(std::chrono::nanoseconds(timeout - seconds).count())};
    const int received = ::sigtimedwait(&signals, nullptr, &wait);
    if (received > 0) return std::optional<int>(received);
    if (errno == EAGAIN || errno == EINTR) return std::optional<int>();
    return posixError(errno, "signal");
}

Result<bool> handleSignalUnlessIgnored(int signal, void (*handler)(int)) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0) return posixError(errno, "signal " + std::to_string(signal));
    if (current.sa_handler == SIG_IGN) return false;
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    if (::sigaction(signal, &action, nullptr) != 0) return posixError(errno, "signal " + std::to_string(signal));
    return true;
}

void raiseWithDefaultDisposition(int signal) {
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    ::sigaction(signal, &byDefault, nullptr);
    // Blocked while its handler runs: it arrives, and ends the process, as the handler returns.
    ::kill(::getpid(), signal);
}

Result<UniqueFd> openProcessStatus(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/status";
    int fd;
    while ((fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC)) < 0)
        if (errno != EINTR) return posixError(errno, path);
    return UniqueFd(fd);
}

Result<std::optional<Footprint>> readFootprint(int status) {
    // The kernel writes the file anew on each read from its start; it is about 1.5 KB.
    char text[4096];
    const size_t size = TRY(readAt(status, text, sizeof text - 1, 0, "the process's status"));
    const std::string_view all(text, size);
    const auto kilobytes = [&](std::string_view field) -> std::optional<uint64_t> {
        const auto at = all.find(field);
        if (at == std::string_view::npos) return std::nullopt;
        return std::strtoull(text + at + field.size(), nullptr, 10);
    };
    text[size] = '\0';
    const auto anonymous = kilobytes("\nRssAnon:"), files = kilobytes("\nRssFile:");
    if (!anonymous) return std::optional<Footprint>();
    Footprint footprint;
    footprint.now = (*anonymous + kilobytes("\nRssShmem:").value_or(0) + kilobytes("\nVmSwap:").value_or(0)) * 1024;
    const uint64_t highWater = kilobytes("\nVmHWM:").value_or(0);
    footprint.peakSoFar = std::max(footprint.now, highWater > files.value_or(0) ? (highWater - files.value_or(0)) * 1024 : 0);
    return std::optional<Footprint>(footprint);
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
