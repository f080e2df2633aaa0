#include "Foundation/UserDefaults.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <unistd.h>

#include "Foundation/FileManager.h"
#include "Foundation/PhoneStorage.h"
#include "Foundation/ProcessInfo.h"
#include "Foundation/UUID.h"

namespace Foundation {

namespace fs = std::filesystem;

std::unique_ptr<UserDefaults> UserDefaults::initWithSuiteName(const std::string& suiteName) {
    const auto& info = ProcessInfo::processInfo();
    if (suiteName.empty() || suiteName == "NSGlobalDomain" || suiteName == info.bundleIdentifier) return nullptr;
    auto phone = PhoneStorage::current();
    if (phone.deviceDirectory().empty() || !phone.suiteAvailable(suiteName)) return nullptr;
    auto path = fs::path(phone.containerPath(suiteName)) / "Library" / "Preferences" / (suiteName + ".plist");
    return std::unique_ptr<UserDefaults>(new UserDefaults(suiteName, path.string()));
}

PlistDictionary readSuiteFile(const std::string& path) {
    auto bytes = contentsOfFile(path);
    if (!bytes) return {};
    auto value = parsePropertyList(*bytes);
    if (!value || !value->is<PlistDictionary>()) return {};
    return *value->get<PlistDictionary>();
}

std::string numberText(double value) {
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15)
        return std::to_string(int64_t(value));
    char buffer[64] = {};
    // Shortest text that reads back as the same number, as the platform prints it.
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(buffer, sizeof buffer, "%.*g", precision, value);
        if (std::strtod(buffer, nullptr) == value) break;
    }
    return buffer;
}

std::optional<PlistValue> UserDefaults::objectForKey(const std::string& key) const {
    auto dict = readSuiteFile(m_path);
    auto it = dict.find(key);
    if (it == dict.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
    auto value = objectForKey(key);
    if (!value) return std::nullopt;
    if (auto text = value->get<std::string>()) return *text;
    if (auto number = value->get<int64_t>()) return std::to_string(*number);
    if (auto real = value->get<double>()) return numberText(*real);
    return std::nullopt;
}

std::optional<PlistArray> UserDefaults::arrayForKey(const std::string& key) const {
    auto value = objectForKey(key);
    if (!value || !value->is<PlistArray>()) return std::nullopt;
    return *value->get<PlistArray>();
}

PlistDictionary UserDefaults::dictionaryRepresentation() const { return readSuiteFile(m_path); }

Status UserDefaults::setObject(const PlistValue& value, const std::string& key) { return update(key, value); }

Status UserDefaults::removeObjectForKey(const std::string& key) { return update(key, std::nullopt); }

Status UserDefaults::update(const std::string& key, const std::optional<PlistValue>& value) {
    const fs::path target(m_path);
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return posixError(ec.value(), target.parent_path().string());

    // The lock lives in a file of its own: the suite's file is replaced on every write, so a lock
    // on it would be a lock on a file that is about to go away.
    const std::string lockPath = (target.parent_path() / ("." + target.filename().string() + ".lock")).string();
    int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lockFd < 0) return posixError(errno, lockPath);
    while (::flock(lockFd, LOCK_EX) != 0 && errno == EINTR) {}

    auto dict = readSuiteFile(m_path);
    if (value) dict[key] = *value; else dict.erase(key);
    const std::string bytes = serializeBinaryPropertyList(PlistValue(std::move(dict)));

    const std::string temporary = (target.parent_path() / ("." + target.filename().string() + "." + UUID().uuidString())).string();
    Status status;
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        status = posixError(errno, temporary);
    } else {
        size_t written = 0;
        while (written < bytes.size()) {
            ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) { status = posixError(errno, m_path); break; }
            written += size_t(n);
        }
        if (!status && ::fsync(fd) != 0) status = posixError(errno, m_path);
        if (::close(fd) != 0 && !status) status = posixError(errno, m_path);
        if (!status && ::rename(temporary.c_str(), m_path.c_str()) != 0) status = posixError(errno, m_path);
        if (status) ::unlink(temporary.c_str());
    }
    ::flock(lockFd, LOCK_UN);
    ::close(lockFd);
    return status;
}

}  // namespace Foundation
