#include "Foundation/System.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

#include "Foundation/UUID.h"

namespace Foundation::System {

namespace fs = std::filesystem;

namespace {

// Temporaries are hidden and carry the target's name, so the next writer can find what a killed
// one left: ".<name>.tmp-<UUID>".
std::string temporaryPrefix(const fs::path& target) { return "." + target.filename().string() + ".tmp-"; }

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

Result<void> syncDirectory(const std::string& path) {
    auto fd = TRY(open(path, O_RDONLY | O_DIRECTORY));
    if (::fsync(fd.get()) != 0 && errno != EINVAL) return posixError(errno, path);
    return {};
}

Result<void> writeFileAtomically(const std::string& path, std::string_view bytes, mode_t mode) {
    const fs::path target(path);
    const std::string folder = folderOf(target);
    const std::string temporary = (fs::path(folder) / (temporaryPrefix(target) + UUID().uuidString())).string();
    auto fd = TRY(open(temporary, O_WRONLY | O_CREAT | O_EXCL, mode));
    auto written = [&]() -> Result<void> {
        TRY(writeAll(fd.get(), bytes, path));
        if (::fsync(fd.get()) != 0) return posixError(errno, path);
        TRY(fd.close(path));
        if (::rename(temporary.c_str(), path.c_str()) != 0) return posixError(errno, path);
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

}  // namespace Foundation::System
