// The system calls for running programs, watching folders and reading as data arrives, wrapped
// once like the file calls in System.cpp: EINTR retried here, failures as Errors.
#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "Foundation/System.h"

namespace Foundation::System {

bool isExecutable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

Result<void> execute(const std::string& program, char* const arguments[]) {
    ::execv(program.c_str(), arguments);
    return posixError(errno, program);
}

Result<UniqueFd> watchFileSystem() {
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return posixError(errno, "inotify");
    return UniqueFd(fd);
}

Result<int> addFolderWatch(int watcher, const std::string& folder, uint32_t events) {
    const int watch = ::inotify_add_watch(watcher, folder.c_str(), events);
    if (watch < 0) return posixError(errno, folder);
    return watch;
}

Result<size_t> waitForAny(std::span<pollfd> descriptors, std::chrono::milliseconds timeout) {
    // A signal cuts the wait short; waiting less than asked is what a caller that loops expects.
    const int ready = ::poll(descriptors.data(), nfds_t(descriptors.size()), int(timeout.count()));
    if (ready < 0 && errno != EINTR) return posixError(errno, "poll");
    return size_t(std::max(ready, 0));
}

Result<bool> waitReadable(int fd, std::chrono::milliseconds timeout) {
    pollfd descriptor{fd, POLLIN, 0};
    return TRY(waitForAny({&descriptor, 1}, timeout)) > 0;
}

Result<std::optional<size_t>> readSome(int fd, char* buffer, size_t size, const std::string& what) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n >= 0) return std::optional<size_t>(size_t(n));
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return std::optional<size_t>();
        return posixError(errno, what);
    }
}

Result<size_t> readAvailable(int fd, char* buffer, size_t size, const std::string& what) {
    return TRY(readSome(fd, buffer, size, what)).value_or(0);
}

Result<size_t> writeSome(int fd, std::string_view bytes, const std::string& what) {
    for (;;) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n >= 0) return size_t(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return size_t(0);
        return posixError(errno, what);
    }
}

Result<size_t> readAt(int fd, char* buffer, size_t size, uint64_t offset, const std::string& what) {
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, size, off_t(offset));
        if (n >= 0) return size_t(n);
        if (errno != EINTR) return posixError(errno, what);
    }
}

}  // namespace Foundation::System
