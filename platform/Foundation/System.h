#pragma once
// The system calls that the stand-in makes on files, wrapped once: EINTR is retried here, every
// failure comes back as an Error, and descriptors live in an owning UniqueFd.
#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <poll.h>
#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

#include "Foundation/Result.h"

namespace Foundation::System {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release() { int fd = m_fd; m_fd = -1; return fd; }
    void reset();
    // Closes now and reports what close() said (a late write error shows up here).
    Result<void> close(const std::string& path);

private:
    int m_fd = -1;
};

Result<UniqueFd> open(const std::string& path, int flags, mode_t mode = 0);
Result<UniqueFd> openAt(int directory, const std::string& name, int flags, mode_t mode = 0);
Result<void> writeAll(int fd, std::string_view bytes, const std::string& path);
// The rest of a file from its current position, read in one allocation of its size when known.
Result<std::string> readAll(int fd, const std::string& path);
// A whole file; none when there is no file at the path.
Result<std::optional<std::string>> readFileIfPresent(const std::string& path);
// A whole file's bytes, held once. Unlike a std::string they are not zeroed first, which halves
// the memory traffic of reading a large suite. (The file is read, not mapped: a writer that cut the
// file short meanwhile would make a mapping fault.)
class FileBytes {
public:
    std::string_view bytes() const { return {m_data.get(), m_size}; }

    // None when there is no file at the path.
    static Result<std::optional<FileBytes>> read(const std::string& path);

private:
    std::unique_ptr<char[]> m_data;
    size_t m_size = 0;
};

enum class FollowLinks { yes, no };
// What is at `path`; with FollowLinks::no a symbolic link is described, not what it points to.
Result<struct stat> fileStatus(const std::string& path, FollowLinks follow = FollowLinks::yes);
// What the open descriptor `fd` is; `path` names it in the error.
Result<struct stat> fileStatus(int fd, const std::string& path);
// Renames `from` to `to`, replacing what is there; `to` names it in the error.
Result<void> rename(const std::string& from, const std::string& to);
// Renames `from` to `to`, but never over what is already at `to`; `to` names it in the error.
Result<void> renameWithoutReplacing(const std::string& from, const std::string& to);
// A second name `to` for the file `from` (never over what is at `to`); the error's posixCode says why not.
Result<void> hardLink(const std::string& from, const std::string& to);
// Waits for the exclusive advisory lock on `fd`, held until it is closed; `what` names it in the error.
Result<void> lockExclusively(int fd, const std::string& what);
// The same, waited for no longer than `wait` (flock has no timeout of its own: tried again every
// few milliseconds); an error whose posixCode is EWOULDBLOCK when it stays held.
Result<void> lockExclusivelyWithin(int fd, const std::string& what, std::chrono::milliseconds wait);

// A folder held open, reached without following links: everything inside it is named relative to
// it, so a link put in place of the folder, or of an entry in it, never leads outside.
class Directory {
public:
    // The folder at `path`; fails when `path` is a symbolic link or not a folder.
    static Result<Directory> open(const std::string& path);
    // The subfolder `name`, made first when missing; fails when it is a link or not a folder.
    Result<Directory> openOrCreateSubdirectory(const std::string& name) const;

    Result<std::vector<std::string>> entryNames() const;
    // What an entry is, without following a link; none when it is gone.
    std::optional<struct stat> entryStatus(const std::string& name) const;
    // Removes an entry; a folder with its contents, links as links, never anything outside.
    Result<void> removeEntry(const std::string& name) const;
    // A new file that must not exist yet, opened for writing.
    Result<UniqueFd> createFile(const std::string& name, mode_t mode) const;
    // Renames an entry within the folder, never over an existing one.
    Result<void> renameEntry(const std::string& from, const std::string& to) const;
    // Flushes the folder itself, so that entries made or renamed in it survive a crash.
    Result<void> sync() const;

    int fd() const { return m_fd.get(); }
    const std::string& path() const { return m_path; }

private:
    Directory(UniqueFd fd, std::string path) : m_fd(std::move(fd)), m_path(std::move(path)) {}
    Result<void> removeContents(int depth) const;

    UniqueFd m_fd;
    std::string m_path;
};

// A new folder inside `parent` named `prefix` and six random characters, only the owner's; its path.
Result<std::string> makeUniqueDirectory(const std::string& parent, const std::string& prefix);

// Opens a file to read without blocking on a FIFO; fails unless what it opened is a regular file.
// With FollowLinks::yes a symbolic link (in any part, the last included) leads to the file it names,
// which is what is opened, checked and described; with FollowLinks::no a link in the last part is
// refused as not a regular file. `info` receives what the file was when opened: read, copy or link
// through the descriptor, never through the path again, so the file checked is the file used.
Result<UniqueFd> openRegularFileForReading(const std::string& path, struct stat& info, const std::string& shownName,
                                           FollowLinks follow = FollowLinks::yes);
// Opens `path` to write a whole new file without blocking on a FIFO: a new name is made, an existing
// regular file (or a link to one) is emptied only once it is known to be one; anything else (a FIFO,
// a device, a folder) is refused and left as it was.
Result<UniqueFd> openRegularFileForWriting(const std::string& path, mode_t mode = 0644);
// A second name `to` for the file open on `fd` (never over what is at `to`): the file that was
// opened, whatever its path names now. Fails where the kernel will not (another file system, no
// /proc, a file of another owner under protected hard links); the caller then copies.
Result<void> hardLinkOpenFile(int fd, const std::string& to);
// Copies all of `in` (as `before` described it) to `out`, then checks that the source is still
// the file it was: same size and modification time, and every byte copied.
Result<void> copyWholeFile(int in, const struct stat& before, int out, const std::string& shownName);
// Called after each chunk of a copy, with the bytes copied so far.
void setCopyProgressForTesting(std::function<void(uint64_t)> observer);

// Flushes a file's data to the disk; `path` names it in the error.
Result<void> syncFile(int fd, const std::string& path);
// Flushes a folder, so that a rename in it survives a crash.
Result<void> syncDirectory(const std::string& path);
// Told of every flush and every atomic replacement, in the order they happen: ("sync", path) and
// ("replace", path). Tests read durable order from it.
void setDurabilityObserverForTesting(std::function<void(std::string_view event, const std::string& path)> observer);

// A descriptor that poll() reports readable once the child `pid` has ended; fails where the kernel
// offers none.
Result<UniqueFd> watchChildExit(pid_t pid);
// Whether the child `pid` has ended, without collecting its status.
bool childHasEnded(pid_t pid);

// A pipe's two ends, both closed in programs this process runs.
struct Pipe {
    UniqueFd readEnd;
    UniqueFd writeEnd;
};
Result<Pipe> makePipe();
// Starts `program` (a path: not looked up in PATH) with this environment; arguments end with a null.
// Its standard input is `input`, its standard output `output`, or /dev/null when there is none; its
// standard error is this process's. It starts clean, whatever this process holds: an empty signal
// mask, every signal's default disposition, no other descriptor, and a process group of its own
// (numbered as its pid) so that it can be ended with everything it starts. Should the thread that
// started it end without ending it (its process killed), the kernel kills it (a parent-death signal;
// what it started lives on then). Fails, with the reason, when the program cannot be run.
Result<pid_t> spawnProcess(const std::string& program, char* const arguments[], int input, std::optional<int> output);
// Kills the process group `group` (ESRCH when none of it is left).
Result<void> killProcessGroup(pid_t group);
// Makes reads and writes on `fd` come back at once instead of waiting; `what` names it in the error.
Result<void> setNonBlocking(int fd, const std::string& what);
Result<void> sendSignal(pid_t pid, int signal);
struct ChildEnd {
    int status = 0;           // as wait() reports it
    long peakKilobytes = 0;   // its largest resident set
};
// Waits for the child `pid` to end and collects it.
Result<ChildEnd> waitForChild(pid_t pid);
Result<void> signalThread(pthread_t thread, int signal);
// Runs `handler` on `signal` (SA_RESTART, the signal blocked while it runs), unless this process
// ignores it: an ignored signal stays ignored. Whether the handler was installed.
Result<bool> handleSignalUnlessIgnored(int signal, void (*handler)(int));
// Puts back the default disposition of `signal` and sends it to this process again: from a handler,
// to end as the signal would have ended it. Safe in a signal handler.
void raiseWithDefaultDisposition(int signal);

// The open /proc/<pid>/status of the child `pid`, read again for each footprint.
Result<UniqueFd> openProcessStatus(pid_t pid);
struct Footprint {
    // The bytes that the process holds of its own now: resident anonymous and shared memory, and
    // what is swapped out (not the program's files, which the system can drop and read again).
    uint64_t now = 0;
    // Its largest resident set so far less the program's files resident now: the kernel keeps the
    // former between reads, so a peak between two reads still shows here.
    uint64_t peakSoFar = 0;
};
// The footprint of the process of `status`; none once it has let go of its memory, as it ends.
Result<std::optional<Footprint>> readFootprint(int status);
// Blocks `signals` for this thread (and the threads it starts); the mask before, to put back.
Result<sigset_t> blockSignals(const sigset_t& signals);
Result<void> restoreSignalMask(const sigset_t& mask);
// Waits until one of `signals`, blocked, arrives; which one.
Result<int> waitForSignal(const sigset_t& signals);
// Like waitForSignal, but for at most `timeout`: none when it passed (or another signal cut it short).
Result<std::optional<int>> waitForSignal(const sigset_t& signals, std::chrono::milliseconds timeout);
// A write to a pipe whose reader is gone then fails with EPIPE instead of ending this process.
Result<void> ignoreBrokenPipes();
// The allocator keeps at most `arenas` arenas, however many threads allocate.
Result<void> limitAllocatorArenas(int arenas);
// Blocks up to `mapAbove` bytes come from the heap instead of a mapping of their own, and the heap
// returns free memory to the system only once more than `trimAbove` bytes are free at its top.
Result<void> setAllocatorThresholds(size_t mapAbove, size_t trimAbove);

// Raises the soft limit on this process's open descriptors to its hard limit; the limit now.
Result<std::uint64_t> raiseDescriptorLimit();

// How many threads of this process can run at once: the CPUs its affinity mask allows, fewer when
// its cgroup (v2 cpu.max, v1 cpu.cfs_quota_us, of its own group or any above it) grants less CPU
// time than that, rounded up; at least 1. std::thread::hardware_concurrency() counts the machine's.
unsigned usableCores();
// The same with the files read under `root` ("/proc/self/...", "/sys/fs/cgroup/...") and the
// affinity mask's count given.
unsigned usableCoresForTesting(const std::string& root, unsigned affinityCores);

// Fills `bytes` from the kernel's random source.
Result<void> fillRandom(std::span<uint8_t> bytes);

// Whether `path` names a file this process may run.
bool isExecutable(const std::string& path);
// Replaces this process with `program` (arguments end with a null); comes back only with the
// reason it could not.
Result<void> execute(const std::string& program, char* const arguments[]);

// A descriptor that reports changes in watched folders (inotify), non-blocking.
Result<UniqueFd> watchFileSystem();
// Adds `folder` to `watcher` for `events` (IN_* flags); the watch's number.
Result<int> addFolderWatch(int watcher, const std::string& folder, uint32_t events);
// Waits up to `timeout` for any of `descriptors` to have one of its events (poll()); how many
// have, 0 when the time ran out or a signal cut the wait short.
Result<size_t> waitForAny(std::span<pollfd> descriptors, std::chrono::milliseconds timeout);
// Waits up to `timeout` for `fd` to have something to read; false when the time ran out.
Result<bool> waitReadable(int fd, std::chrono::milliseconds timeout);
// What can be read now, at most `size` bytes: 0 at the end; none on a non-blocking descriptor
// when nothing is there yet. `what` names the descriptor in the error.
Result<std::optional<size_t>> readSome(int fd, char* buffer, size_t size, const std::string& what);
// Like readSome, but 0 also when nothing is there yet.
Result<size_t> readAvailable(int fd, char* buffer, size_t size, const std::string& what);
// As much of `bytes` as `fd` takes now: 0 on a non-blocking descriptor that takes nothing yet.
Result<size_t> writeSome(int fd, std::string_view bytes, const std::string& what);
// Up to `size` bytes at `offset`, the file's position left as it is; 0 at the end.
Result<size_t> readAt(int fd, char* buffer, size_t size, uint64_t offset, const std::string& what);

// Replaces the file at `path` as a whole: a temporary beside it, written, flushed, renamed over
// the target, then the folder flushed. A reader sees the old file or the new one, never a part.
Result<void> writeFileAtomically(const std::string& path, std::string_view bytes, mode_t mode = 0644);
// Removes the temporaries that writers of `path` killed half-way left behind. Only call it while
// holding the lock that every writer of `path` takes, so no live writer's temporary goes.
void removeLeftTemporaries(const std::string& path);

}  // namespace Foundation::System
