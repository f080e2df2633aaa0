#include "Foundation/FileManager.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Foundation/PhoneStorage.h"
#include "Foundation/System.h"

namespace Foundation {

namespace fs = std::filesystem;

Error posixError(int err, const std::string& what) {
    const std::string name = "\u201C" + fs::path(what).filename().string() + "\u201D";
    Error error;
    error.code = err;
    error.posixCode = err;
    switch (err) {
    case ENOSPC:
    case EDQUOT:
        error.code = 640;
        error.localizedDescription = "The file " + name + " couldn\u2019t be saved because there isn\u2019t enough space.";
        break;
    case EACCES:
    case EPERM:
    case EROFS:
        error.code = 513;
        error.localizedDescription = "You don\u2019t have permission to save the file " + name + ".";
        break;
    case EEXIST:
        error.code = 516;
        error.localizedDescription = name + " couldn\u2019t be saved because a file with the same name already exists.";
        break;
    case ENOENT:
        error.code = 4;
        error.localizedDescription = "The file " + name + " doesn\u2019t exist.";
        break;
    case ENOTDIR:
        error.code = 512;
        error.localizedDescription = "The file " + name + " couldn\u2019t be saved because a part of its path is not a folder.";
        break;
    default:
        error.code = 512;
        error.localizedDescription = "The file " + name + " couldn\u2019t be saved: " + std::strerror(err) + ".";
    }
    return error;
}

FileManager& FileManager::defaultManager() {
    static FileManager manager;
    return manager;
}

std::optional<URL> FileManager::containerURLForSecurityApplicationGroupIdentifier(const std::string& group) const {
    auto phone = PhoneStorage::current();
    if (phone.deviceDirectory().empty() || !phone.hasAppGroup(group)) return std::nullopt;
    std::error_code ec;
    fs::create_directories(phone.containerPath(group), ec);
    if (ec) return std::nullopt;
    return URL::fileURLWithPath(phone.containerPath(group), PathKind::directory);
}

Result<void> FileManager::createDirectory(const URL& url, IntermediateDirectories intermediates) const {
    std::error_code ec;
    const std::string path = url.path();
    if (intermediates == IntermediateDirectories::create) {
        fs::create_directories(path, ec);
        if (!ec && !fs::is_directory(path)) return posixError(EEXIST, path);
    } else if (!fs::create_directory(path, ec) && !ec) {
        return posixError(EEXIST, path);
    }
    if (ec) return posixError(ec.value(), path);
    return {};
}

Result<std::vector<URL>> FileManager::contentsOfDirectory(const URL& directory) const {
    std::vector<URL> entries;
    std::error_code ec;
    fs::directory_iterator it(directory.path(), ec);
    if (ec) return posixError(ec.value(), directory.path());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return posixError(ec.value(), directory.path());
        entries.push_back(URL::fileURLWithPath(it->path().string()));
    }
    if (ec) return posixError(ec.value(), directory.path());
    return entries;
}

std::optional<Date> FileManager::contentModificationDate(const URL& url) const {
    struct stat info {};
    if (::lstat(url.path().c_str(), &info) != 0) return std::nullopt;
    return Date{double(info.st_mtim.tv_sec) + double(info.st_mtim.tv_nsec) / 1e9};
}

bool FileManager::fileExistsAtPath(const std::string& path) const {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

Result<void> FileManager::removeItem(const URL& url) const {
    std::error_code ec;
    // remove_all never follows a symbolic link: a link is unlinked, a folder's links likewise.
    auto removed = fs::remove_all(url.path(), ec);
    if (ec) return posixError(ec.value(), url.path());
    if (removed == 0) return posixError(ENOENT, url.path());
    return {};
}

namespace {

struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor() { if (fd >= 0) ::close(fd); }
};

// Copies the bytes by the cheapest means the file systems allow; returns 0 or an errno value.
int copyContents(int in, int out, off_t size) {
    if (::ioctl(out, FICLONE, in) == 0) return 0;
    off_t copied = 0;
    bool kernelCopy = true;
    while (kernelCopy && copied < size) {
        ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t(size - copied), 0);
        if (n > 0) { copied += n; continue; }
        if (n == 0) break;
        if (errno == EINTR) continue;
        if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) { kernelCopy = false; break; }
        return errno;
    }
    if (kernelCopy) {
        // copy_file_range stops early on files that grow; finish with the loop below if needed.
        if (copied >= size) return 0;
    }
    if (::lseek(in, copied, SEEK_SET) < 0 || ::lseek(out, copied, SEEK_SET) < 0) return errno;
    static constexpr size_t kChunk = 1 << 20;
    std::vector<char> buffer(kChunk);
    for (;;) {
        ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n == 0) return 0;
        if (n < 0) { if (errno == EINTR) continue; return errno; }
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out, buffer.data() + done, size_t(n - done));
            if (w < 0) { if (errno == EINTR) continue; return errno; }
            done += w;
        }
    }
}

}  // namespace

Result<void> FileManager::copyItem(const URL& from, const URL& to) const {
    const std::string source = from.path(), target = to.path();
    FileDescriptor in, out;
    in.fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in.fd < 0) return posixError(errno, source);
    struct stat info {};
    if (::fstat(in.fd, &info) != 0) return posixError(errno, source);
    if (!S_ISREG(info.st_mode)) return posixError(EISDIR, source);
    out.fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & 0777);
    if (out.fd < 0) return posixError(errno, target);
    if (int err = copyContents(in.fd, out.fd, info.st_size)) return posixError(err, target);
    if (::close(out.fd) != 0) { out.fd = -1; return posixError(errno, target); }
    out.fd = -1;
    return {};
}

std::optional<std::string> contentsOfFile(const std::string& path) {
    auto bytes = System::readFileIfPresent(path);
    if (!bytes) return std::nullopt;
    return std::move(bytes.value());
}

Result<void> FileManager::moveItem(const URL& from, const URL& to) const {
    // Like the platform, never replace what is already at the destination.
    if (::renameat2(AT_FDCWD, from.path().c_str(), AT_FDCWD, to.path().c_str(), RENAME_NOREPLACE) == 0)
        return {};
    if (errno != EINVAL && errno != ENOSYS) return posixError(errno, to.path());
    if (fileExistsAtPath(to.path())) return posixError(EEXIST, to.path());
    if (::rename(from.path().c_str(), to.path().c_str()) != 0) return posixError(errno, to.path());
    return {};
}

}  // namespace Foundation
