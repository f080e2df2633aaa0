/*
 * Performs file operations on the host file system and reports failures as Errors, built by
 * posixError from the errno or error_code behind them. Paths come from URLs. App group containers
 * are found through PhoneStorage and created when first asked for. contentsOfFile and
 * NSTemporaryDirectory are free helpers beside the shared manager.
 */
#include "Foundation/FileManager.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "Foundation/PhoneStorage.h"
#include "Foundation/System.h"

namespace Foundation {

namespace fs = std::filesystem;

FileManager& FileManager::defaultManager() {
    static FileManager manager;
    return manager;
}

std::optional<URL> FileManager::containerURLForSecurityApplicationGroupIdentifier(const std::string& group) const {
    auto phone = PhoneStorage::current();
    // A missing device directory or an unregistered group yields no container. The folder is
    // created before its URL is returned, and a failure to create it also yields none.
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
        // If create_directories finishes without error but the path is still not a folder, that is
        // reported as an item already existing there.
        if (!ec && !fs::is_directory(path)) return posixError(EEXIST, path);
    } else if (!fs::create_directory(path, ec) && !ec) {
        // create_directory returns false without an error when the folder already exists, and that
        // case is reported as already existing.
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
    // Catches an error raised by the last increment, which ends the loop before the in-loop check
    // can see it. Entries come in whatever order the directory gives.
    if (ec) return posixError(ec.value(), directory.path());
    return entries;
}

std::optional<Date> FileManager::contentModificationDate(const URL& url) const {
    const auto info = System::fileStatus(url.path(), System::FollowLinks::no);
    if (!info) return std::nullopt;
    // Reads the entry itself rather than a link's target. For example, 10 s and 250000000 ns give
    // 10.25.
    return Date{double(info->st_mtim.tv_sec) + double(info->st_mtim.tv_nsec) / 1e9};
}

bool FileManager::fileExistsAtPath(const std::string& path) const { return System::fileStatus(path).ok(); }

Result<void> FileManager::removeItem(const URL& url) const {
    std::error_code ec;
    // remove_all never follows a symbolic link: a link is unlinked, a folder's links likewise.
    auto removed = fs::remove_all(url.path(), ec);
    if (ec) return posixError(ec.value(), url.path());
    // Removing nothing means nothing was there, so it is reported as a missing file.
    if (removed == 0) return posixError(ENOENT, url.path());
    return {};
}

Result<void> FileManager::copyItem(const URL& from, const URL& to) const {
    struct stat info {};
    auto in = TRY(System::openRegularFileForReading(from.path(), info, from.path()));
    // O_EXCL makes the copy fail when the destination already exists, rather than overwrite it.
    // The new file gets only the source's permission bits.
    auto out = TRY(System::open(to.path(), O_WRONLY | O_CREAT | O_EXCL, info.st_mode & 0777));
    TRY(System::copyWholeFile(in.get(), info, out.get(), from.path()));
    // The result of closing is returned, so an error reported at close fails the copy.
    return out.close(to.path());
}

std::optional<std::string> contentsOfFile(const std::string& path) {
    auto bytes = System::readFileIfPresent(path);
    if (!bytes) return std::nullopt;
    return std::move(bytes.value());
}

Result<void> FileManager::moveItem(const URL& from, const URL& to) const {
    // Like the platform, never replace what is already at the destination.
    return System::renameWithoutReplacing(from.path(), to.path());
}

std::string NSTemporaryDirectory() {
    if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir && *tmpdir) {
        std::error_code ec;
        // TMPDIR is used only when it is set, non-empty and an existing folder; otherwise the
        // result is "/tmp".
        if (std::filesystem::is_directory(tmpdir, ec)) return tmpdir;
    }
    return "/tmp";
}

}  // namespace Foundation
