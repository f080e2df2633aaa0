#include "Foundation/System.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <utility>
#include <sched.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/file.h>
#include <unistd.h>

#include "Foundation/FileErrors.h"
#include "Foundation/UUID.h"
#include "Foundation/Strings.h"

namespace Foundation::System {

namespace fs = std::filesystem;

namespace {

// Temporaries are hidden and carry the target's name, so the next writer can find what a killed
// one left: ".<name>.tmp-<UUID>".
std::string temporaryPrefix(const fs::path& target) { return joinedText({".", target.filename().string(), ".tmp-"}); }

// Told to the durability observer (below), in the order things happen.
void tellDurability(std::string_view event, const std::string& path);

std::string folderOf(const fs::path& target) {
    auto parent = target.parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        reset();
        m_fd = other.release();
    }
    return *this;
}

void UniqueFd::reset() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

Result<void> UniqueFd::close(const std::string& path) {
    const int fd = release();
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return posixError(errno, path);
    return {};
}

Result<UniqueFd> open(const std::string& path, int flags, mode_t mode) { return openAt(AT_FDCWD, path, flags, mode); }

Result<UniqueFd> openAt(int directory, const std::string& name, int flags, mode_t mode) {
    for (;;) {
        const int fd = ::openat(directory, name.c_str(), flags | O_CLOEXEC, mode);
        if (fd >= 0) return UniqueFd(fd);
        if (errno != EINTR) return posixError(errno, name);
    }
}

Result<void> writeAll(int fd, std::string_view bytes, const std::string& path) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return posixError(errno, path);
        bytes.remove_prefix(size_t(n));
    }
    return {};
}

Result<std::string> readAll(int fd, const std::string& path) {
    const auto readSome = [&](char* into, size_t size) -> Result<size_t> {
        for (;;) {
            const ssize_t n = ::read(fd, into, size);
            if (n >= 0) return size_t(n);
            if (errno != EINTR) return posixError(errno, path);
        }
    };
    // One allocation of the size the file says it has, so a large file is held once, not twice.
    struct stat info {};
    const bool sized = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
    std::string bytes(sized ? size_t(info.st_size) : 0, '\0');
    size_t used = 0;
    while (used < bytes.size()) {
        const size_t n = TRY(readSome(bytes.data() + used, bytes.size() - used));
        if (n == 0) break;
        used += n;
    }
    bytes.resize(used);
    // Whatever follows: a file that grew meanwhile, or one that had no size to tell.
    char chunk[65536];
    while (const size_t n = TRY(readSome(chunk, sizeof chunk))) bytes.append(chunk, n);
    return bytes;
}

Result<std::optional<std::string>> readFileIfPresent(const std::string& path) {
    auto fd = open(path, O_RDONLY);
    if (!fd) {
        if (fd.error().posixCode == ENOENT) return std::optional<std::string>();
        return fd.error();
    }
    return std::optional<std::string>(TRY(readAll(fd->get(), path)));
}

Result<std::optional<FileBytes>> FileBytes::read(const std::string& path) {
    // Opened without blocking, so a FIFO put where a file belongs cannot stall the reader.
    auto fd = System::open(path, O_RDONLY | O_NONBLOCK);
    if (!fd) {
        if (fd.error().posixCode == ENOENT) return std::optional<FileBytes>();
        return fd.error();
    }
    struct stat info {};
    if (::fstat(fd->get(), &info) != 0) return posixError(errno, path);
    if (!S_ISREG(info.st_mode)) return Error::withDescription(path + " is not a regular file");
    FileBytes file;
    if (S_ISREG(info.st_mode) && info.st_size > 0) {
        const size_t size = size_t(info.st_size);
        file.m_data = std::make_unique_for_overwrite<char[]>(size);
        while (file.m_size < size) {
            const ssize_t n = ::read(fd->get(), file.m_data.get() + file.m_size, size - file.m_size);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return posixError(errno, path);
            if (n == 0) return std::optional<FileBytes>(std::move(file));  // cut short meanwhile: what is there
            file.m_size += size_t(n);
        }
        char probe;
        if (::read(fd->get(), &probe, 1) == 0) return std::optional<FileBytes>(std::move(file));
    }
    // A file that grew meanwhile, or one that tells no size: read it as a stream.
    if (::lseek(fd->get(), 0, SEEK_SET) != 0) return posixError(errno, path);
    const std::string all = TRY(readAll(fd->get(), path));
    file.m_data = std::make_unique_for_overwrite<char[]>(all.size());
    std::copy(all.begin(), all.end(), file.m_data.get());
    file.m_size = all.size();
    return std::optional<FileBytes>(std::move(file));
}

Result<struct stat> fileStatus(const std::string& path, FollowLinks follow) {
    struct stat info {};
    for (;;) {
        const int result = follow == FollowLinks::yes ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
        if (result == 0) return info;
        if (errno != EINTR) return posixError(errno, path);
    }
}

Result<struct stat> fileStatus(int fd, const std::string& path) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return posixError(errno, path);
    return info;
}

Result<void> rename(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return posixError(errno, to);
    return {};
}

Result<void> hardLink(const std::string& from, const std::string& to) {
    if (::link(from.c_str(), to.c_str()) != 0) return posixError(errno, to);
    return {};
}

Result<void> lockExclusively(int fd, const std::string& what) {
    while (::flock(fd, LOCK_EX) != 0)
        if (errno != EINTR) return posixError(errno, what);
    return {};
}

Result<void> lockExclusivelyWithin(int fd, const std::string& what, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return {};
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return posixError(errno, what);
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return posixError(EWOULDBLOCK, what);
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(10)));
    }
}

Result<void> renameWithoutReplacing(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS) return posixError(errno, to);
    // File systems without RENAME_NOREPLACE: looked at first, which leaves a moment for a race.
    if (fileStatus(to)) return posixError(EEXIST, to);
    return rename(from, to);
}

Result<Directory> Directory::open(const std::string& path) {
    auto fd = System::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!fd) {
        const int code = fd.error().posixCode;
        if (code == ELOOP || code == ENOTDIR) return fileError(FileProblem::notAFolderOfTheAppGroup, path, code);
        return fd.error();
    }
    return Directory(std::move(*fd), path);
}

Result<Directory> Directory::openOrCreateSubdirectory(const std::string& name) const {
    const std::string path = (fs::path(m_path) / name).string();
    if (::mkdirat(m_fd.get(), name.c_str(), 0755) != 0 && errno != EEXIST) return posixError(errno, path);
    auto fd = openAt(m_fd.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!fd) {
        const int code = fd.error().posixCode;
        if (code == ELOOP || code == ENOTDIR) return fileError(FileProblem::notAFolderOfTheAppGroup, path, code);
        return fd.error();
    }
    return Directory(std::move(*fd), path);
}

Result<std::vector<std::string>> Directory::entryNames() const {
    // A second descriptor for the listing: closedir() closes the one it is given.
    const int listing = ::openat(m_fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return posixError(errno, m_path);
    DIR* dir = ::fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return posixError(errno, m_path);
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

std::optional<struct stat> Directory::entryStatus(const std::string& name) const {
    struct stat info {};
    if (::fstatat(m_fd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return info;
}

Result<void> Directory::removeContents(int depth) const {
    // Folders nested deeper than this are left alone rather than risk the stack.
    if (depth > 64) return posixError(ELOOP, m_path);
    for (const auto& name : TRY(entryNames())) {
        auto info = entryStatus(name);
        if (!info) continue;
        if (S_ISDIR(info->st_mode)) {
            auto fd = TRY(openAt(m_fd.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
            TRY(Directory(std::move(fd), (fs::path(m_path) / name).string()).removeContents(depth + 1));
            if (::unlinkat(m_fd.get(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return posixError(errno, name);
        } else if (::unlinkat(m_fd.get(), name.c_str(), 0) != 0 && errno != ENOENT) {
            return posixError(errno, name);
        }
    }
    return {};
}

Result<void> Directory::removeEntry(const std::string& name) const {
    auto info = entryStatus(name);
    if (!info) return posixError(ENOENT, name);
    if (!S_ISDIR(info->st_mode)) {
        if (::unlinkat(m_fd.get(), name.c_str(), 0) != 0) return posixError(errno, name);
        return {};
    }
    auto fd = TRY(openAt(m_fd.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    TRY(Directory(std::move(fd), (fs::path(m_path) / name).string()).removeContents(1));
    if (::unlinkat(m_fd.get(), name.c_str(), AT_REMOVEDIR) != 0) return posixError(errno, name);
    return {};
}

Result<UniqueFd> Directory::createFile(const std::string& name, mode_t mode) const {
    return openAt(m_fd.get(), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
}

Result<void> Directory::renameEntry(const std::string& from, const std::string& to) const {
    const auto renamed = [&]() -> Result<void> {
        if (::renameat2(m_fd.get(), from.c_str(), m_fd.get(), to.c_str(), RENAME_NOREPLACE) == 0) return {};
        if (errno != EINVAL && errno != ENOSYS) return posixError(errno, to);
        // File systems without RENAME_NOREPLACE: a hard link refuses an existing name just the same.
        if (::linkat(m_fd.get(), from.c_str(), m_fd.get(), to.c_str(), 0) != 0) return posixError(errno, to);
        ::unlinkat(m_fd.get(), from.c_str(), 0);
        return {};
    }();
    if (renamed) tellDurability("rename", (fs::path(m_path) / to).string());
    return renamed;
}

Result<void> Directory::sync() const { return syncFile(m_fd.get(), m_path); }

Result<std::string> makeUniqueDirectory(const std::string& parent, const std::string& prefix) {
    std::string pattern = (fs::path(parent) / (prefix + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) return posixError(errno, parent);
    return pattern;
}

Result<UniqueFd> openRegularFileForReading(const std::string& path, struct stat& info, const std::string& shownName, FollowLinks follow) {
    auto fd = open(path, O_RDONLY | O_NONBLOCK | (follow == FollowLinks::no ? O_NOFOLLOW : 0));
    if (!fd) {
        const int code = fd.error().posixCode;
        // O_NOFOLLOW answers ELOOP for a link in the last part: a link is not a regular file.
        if (code == ELOOP && follow == FollowLinks::no) return fileError(FileProblem::notARegularFile, shownName, code);
        if (code == EACCES || code == EPERM) return fileError(FileProblem::noPermissionToRead, shownName, code);
        if (code == ENOENT) return fileError(FileProblem::noSuchFile, shownName, code);
        return fileError(FileProblem::unreadable, shownName, code);
    }
    if (::fstat(fd->get(), &info) != 0) return fileError(FileProblem::unreadable, shownName, errno);
    if (!S_ISREG(info.st_mode)) return fileError(FileProblem::notARegularFile, shownName);
    // Reads of a regular file never wait; the flag only kept open() from waiting on a FIFO.
    ::fcntl(fd->get(), F_SETFL, ::fcntl(fd->get(), F_GETFL) & ~O_NONBLOCK);
    return std::move(*fd);
}

Result<UniqueFd> openRegularFileForWriting(const std::string& path, mode_t mode) {
    const auto failed = [&](const std::string& why) { return Error::withDescription("cannot write " + path + ": " + why); };
    const auto refused = [&] { return failed("not a regular file"); };
    // O_NONBLOCK: a FIFO with no reader answers ENXIO at once instead of waiting for one.
    auto fd = open(path, O_WRONLY | O_CREAT | O_NONBLOCK, mode);
    if (!fd) {
        if (fd.error().posixCode == ENXIO || fd.error().posixCode == EISDIR) return refused();
        return failed(std::strerror(fd.error().posixCode));
    }
    struct stat info {};
    if (::fstat(fd->get(), &info) != 0) return failed(std::strerror(errno));
    if (!S_ISREG(info.st_mode)) return refused();
    // Emptied only now, so that nothing but a regular file is ever truncated.
    while (::ftruncate(fd->get(), 0) != 0)
        if (errno != EINTR) return failed(std::strerror(errno));
    ::fcntl(fd->get(), F_SETFL, ::fcntl(fd->get(), F_GETFL) & ~O_NONBLOCK);
    return std::move(*fd);
}

Result<void> hardLinkOpenFile(int fd, const std::string& to) {
    // The descriptor's entry in /proc names the very file that was opened; following it links that
    // file, never what a path names now (nor a symbolic link itself).
    const std::string opened = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, opened.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) != 0) return posixError(errno, to);
    return {};
}

namespace {

std::function<void(uint64_t)>& copyProgressObserver() {
    static std::function<void(uint64_t)> observer;
    return observer;
}

// Copies up to `size` bytes by the cheapest means the file systems allow; the bytes copied.
Result<uint64_t> copyBytes(int in, int out, uint64_t size, const std::string& shownName) {
    static constexpr uint64_t kChunk = 8 << 20;
    uint64_t copied = 0;
    bool kernelCopy = true;
    std::vector<char> buffer;
    while (copied < size) {
        const size_t want = size_t(std::min(kChunk, size - copied));
        ssize_t n;
        if (kernelCopy) {
            n = ::copy_file_range(in, nullptr, out, nullptr, want, 0);
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                kernelCopy = false;
                continue;
            }
        } else {
            buffer.resize(1 << 20);
            n = ::read(in, buffer.data(), std::min(want, buffer.size()));
            if (n > 0) {
                auto written = writeAll(out, std::string_view(buffer.data(), size_t(n)), shownName);
                if (!written) return written.error();
            }
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int code = errno;
            if (code == ENOSPC || code == EDQUOT || code == EROFS || code == EACCES || code == EPERM) return posixError(code, shownName);
            return fileError(FileProblem::unreadable, shownName, code);
        }
        if (n == 0) break;  // the file ended early
        copied += uint64_t(n);
        if (copyProgressObserver()) copyProgressObserver()(copied);
    }
    return copied;
}

}  // namespace

void setCopyProgressForTesting(std::function<void(uint64_t)> observer) { copyProgressObserver() = std::move(observer); }

Result<void> copyWholeFile(int in, const struct stat& before, int out, const std::string& shownName) {
    const uint64_t size = uint64_t(before.st_size);
    const uint64_t copied = TRY(copyBytes(in, out, size, shownName));
    struct stat after {};
    if (::fstat(in, &after) != 0) return fileError(FileProblem::unreadable, shownName, errno);
    const bool unchanged = copied == size && uint64_t(after.st_size) == size && after.st_mtim.tv_sec == before.st_mtim.tv_sec &&
                           after.st_mtim.tv_nsec == before.st_mtim.tv_nsec;
    if (!unchanged) return fileError(FileProblem::changedWhileCopying, shownName);
    return {};
}

namespace {

std::function<void(std::string_view, const std::string&)>& durabilityObserver() {
    static std::function<void(std::string_view, const std::string&)> observer;
    return observer;
}

void tellDurability(std::string_view event, const std::string& path) {
    if (durabilityObserver()) durabilityObserver()(event, path);
}

}  // namespace

void setDurabilityObserverForTesting(std::function<void(std::string_view, const std::string&)> observer) {
    durabilityObserver() = std::move(observer);
}

Result<void> syncFile(int fd, const std::string& path) {
    while (::fsync(fd) != 0) {
        // A folder on some file systems, or a pipe, cannot be flushed: there is nothing to keep.
        if (errno == EINVAL) break;
        if (errno != EINTR) return posixError(errno, path);
    }
    tellDurability("sync", path);
    return {};
}

Result<void> syncDirectory(const std::string& path) {
    auto fd = TRY(open(path, O_RDONLY | O_DIRECTORY));
    return syncFile(fd.get(), path);
}

Result<UniqueFd> watchChildExit(pid_t pid) {
    // Through syscall(): Debian's glibc declares pidfd_open for C only.
    const int fd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return posixError(errno, "process " + std::to_string(pid));
    // pidfd_open gives its descriptor close-on-exec already.
    return UniqueFd(fd);
}

bool childHasEnded(pid_t pid) {
    siginfo_t info {};
    for (;;) {
        if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) return info.si_pid == pid;
        // Not our child (or already collected): nothing is left to wait for.
        if (errno != EINTR) return true;
    }
}

Result<void> fillRandom(std::span<uint8_t> bytes) {
    size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n > 0) filled += size_t(n);
        else if (n < 0 && errno != EINTR) return posixError(errno, "getrandom");
    }
    return {};
}

Result<void> writeFileAtomically(const std::string& path, std::string_view bytes, mode_t mode) {
    const fs::path target(path);
    const std::string folder = folderOf(target);
    const std::string temporary = (fs::path(folder) / (temporaryPrefix(target) + UUID().uuidString())).string();
    auto opened = open(temporary, O_WRONLY | O_CREAT | O_EXCL, mode);
    if (!opened) {
        // The temporary is ours, not the caller's: the error names the file asked for, or its
        // folder when that is what is missing.
        const int code = opened.error().posixCode;
        if (code != ENOENT && code != ENOTDIR) return posixError(code, path);
        Error error = posixError(code, path);
        error.localizedDescription = "cannot save " + target.filename().string() + ": the folder " + folder +
                                     (code == ENOENT ? " doesn\u2019t exist" : " is not a folder");
        return error;
    }
    auto fd = std::move(*opened);
    auto written = [&]() -> Result<void> {
        TRY(writeAll(fd.get(), bytes, path));
        TRY(syncFile(fd.get(), temporary));
        TRY(fd.close(path));
        TRY(rename(temporary, path));
        tellDurability("replace", path);
        return {};
    }();
    if (!written) {
        ::unlink(temporary.c_str());
        return written;
    }
    return syncDirectory(folder);
}

void removeLeftTemporaries(const std::string& path) {
    const fs::path target(path);
    const std::string prefix = temporaryPrefix(target);
    DIR* dir = ::opendir(folderOf(target).c_str());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name.starts_with(prefix)) ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

namespace {

std::string fileText(const std::string& path) {
    auto text = readFileIfPresent(path);
    return text && *text ? std::move(**text) : std::string();
}

std::vector<std::string> fieldsOf(const std::string& line, char separator) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, separator);) fields.push_back(field);
    return fields;
}

bool hasToken(const std::string& list, const std::string& token) {
    const auto tokens = fieldsOf(list, ',');
    return std::find(tokens.begin(), tokens.end(), token) != tokens.end();
}

// CPUs' worth of time a quota of `quota` per `period` grants, rounded up; none when it sets no limit
// or is not a pair of positive numbers.
std::optional<unsigned> coresOfQuota(const std::string& quota, const std::string& period) {
    char* end = nullptr;
    const double q = std::strtod(quota.c_str(), &end);
    if (quota.empty() || *end != '\0' || !(q > 0)) return std::nullopt;  // "max", -1, or not a number
    const double p = std::strtod(period.c_str(), &end);
    if (period.empty() || *end != '\0' || !(p > 0)) return std::nullopt;
    const double cores = std::ceil(q / p);
    return cores >= double(std::numeric_limits<unsigned>::max()) ? std::numeric_limits<unsigned>::max() : std::max(1u, unsigned(cores));
}

// The quota in one cgroup folder, in either version's files.
std::optional<unsigned> quotaIn(const std::string& folder, bool version2) {
    if (version2) {
        const auto fields = fieldsOf(fileText(folder + "/cpu.max"), ' ');
        if (fields.size() < 2) return std::nullopt;
        std::string period = fields[1];
        period.erase(period.find_last_not_of("\n") + 1);
        return coresOfQuota(fields[0], period);
    }
    auto quota = fileText(folder + "/cpu.cfs_quota_us"), period = fileText(folder + "/cpu.cfs_period_us");
    quota.erase(quota.find_last_not_of("\n") + 1);
    period.erase(period.find_last_not_of("\n") + 1);
    return coresOfQuota(quota, period);
}

}  // namespace

unsigned usableCoresForTesting(const std::string& root, unsigned affinityCores) {
    unsigned cores = std::max(1u, affinityCores);
    // The process's group in each hierarchy: "0::/path" in v2, "4:cpu,cpuacct:/path" in v1.
    std::optional<std::string> groupV2, groupV1;
    for (const auto& line : fieldsOf(fileText(root + "/proc/self/cgroup"), '\n')) {
        const auto first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        const std::string id = line.substr(0, first), controllers = line.substr(first + 1, second - first - 1), path = line.substr(second + 1);
        if (id == "0" && controllers.empty()) groupV2 = path;
        else if (hasToken(controllers, "cpu")) groupV1 = path;
    }
    // Where those hierarchies are mounted: "... ROOT MOUNTPOINT OPTIONS ... - TYPE SOURCE SUPEROPTIONS".
    for (const auto& line : fieldsOf(fileText(root + "/proc/self/mountinfo"), '\n')) {
        const auto fields = fieldsOf(line, ' ');
        const auto dash = std::find(fields.begin(), fields.end(), "-");
        if (fields.size() < 5 || dash == fields.end() || fields.end() - dash < 4) continue;
        const std::string& type = dash[1];
        const bool version2 = type == "cgroup2";
        if (!version2 && !(type == "cgroup" && hasToken(dash[3], "cpu"))) continue;
        const auto& group = version2 ? groupV2 : groupV1;
        if (!group) continue;
        const std::string mountRoot = fields[3], mountPoint = root + fields[4];
        // The group below the mount's own root; a group outside it (a container that sees only its own
        // group, mounted at the top) starts at the top.
        std::string below = mountRoot == "/" ? *group : group->starts_with(mountRoot) ? group->substr(mountRoot.size()) : std::string();
        // The group's own limit, and every one above it up to the mount, which also apply to it.
        for (fs::path folder = fs::path(mountPoint) / fs::path(below).relative_path();; folder = folder.parent_path()) {
            if (const auto quota = quotaIn(folder.string(), version2)) cores = std::min(cores, *quota);
            if (folder.string().size() <= mountPoint.size() || folder == folder.parent_path()) break;
        }
    }
    return cores;
}

Result<std::uint64_t> raiseDescriptorLimit() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return posixError(errno, "the descriptor limit");
    if (limit.rlim_cur == limit.rlim_max) return std::uint64_t(limit.rlim_cur);
    struct rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    // An unlimited hard limit is more than the kernel lets a process open (fs.nr_open): try a
    // million, as many systems allow; failing that, the soft limit stays as it was.
    if (raised.rlim_cur == RLIM_INFINITY) raised.rlim_cur = 1 << 20;
    if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) return std::uint64_t(limit.rlim_cur);
    return std::uint64_t(raised.rlim_cur);
}

unsigned usableCores() {
    // The affinity mask, in a set large enough for the machine's CPUs.
    unsigned affinity = 0;
    for (int cpus = 1024; cpus <= (1 << 16) && affinity == 0; cpus *= 4) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (!set) break;
        const size_t size = CPU_ALLOC_SIZE(cpus);
        if (::sched_getaffinity(0, size, set) == 0) affinity = unsigned(CPU_COUNT_S(size, set));
        const bool tooSmall = affinity == 0 && errno == EINVAL;
        CPU_FREE(set);
        if (!tooSmall) break;
    }
    if (affinity == 0) affinity = std::max(1u, std::thread::hardware_concurrency());
    return usableCoresForTesting("", affinity);
}

}  // namespace Foundation::System
