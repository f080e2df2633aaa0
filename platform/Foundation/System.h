#pragma once
// The system calls that the stand-in makes on files, wrapped once: EINTR is retried here, every
// failure comes back as an Error, and descriptors live in an owning UniqueFd.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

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

// Flushes a folder, so that a rename in it survives a crash.
Result<void> syncDirectory(const std::string& path);

// Replaces the file at `path` as a whole: a temporary beside it, written, flushed, renamed over
// the target, then the folder flushed. A reader sees the old file or the new one, never a part.
Result<void> writeFileAtomically(const std::string& path, std::string_view bytes, mode_t mode = 0644);
// Removes the temporaries that writers of `path` killed half-way left behind. Only call it while
// holding the lock that every writer of `path` takes, so no live writer's temporary goes.
void removeLeftTemporaries(const std::string& path);

}  // namespace Foundation::System
