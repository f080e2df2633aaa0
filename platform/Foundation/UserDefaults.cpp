#include "Foundation/UserDefaults.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <unistd.h>

#include "Foundation/AllocationFailure.h"
#include "Foundation/PhoneStorage.h"
#include "Foundation/ProcessInfo.h"
#include "Foundation/Strings.h"
#include "Foundation/System.h"

namespace Foundation {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDamagedSuffix = ".damaged-";

// "20261213T181500Z": sorts by time and is safe in a file name.
std::string utcStamp() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm parts {};
    ::gmtime_r(&now, &parts);
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
    return text;
}

// Keeps the damaged file under a new name before it is replaced. A hard link keeps the very
// bytes without copying them; the name never overwrites an earlier copy.
Result<std::string> keepDamagedCopy(const std::string& path) {
    const std::string base = path + std::string(kDamagedSuffix) + utcStamp();
    for (int attempt = 1; attempt < 1000; ++attempt) {
        const std::string copy = attempt == 1 ? base : base + "-" + std::to_string(attempt);
        auto linked = System::hardLink(path, copy);
        if (linked) return copy;
        if (linked.error().posixCode != EEXIST) return linked.error();
    }
    return posixError(EEXIST, base);
}

// Ten runs of an extension at the default timeout: what the tool waits for the widget record.
std::atomic<std::int64_t> g_lockWaitMs{100'000};

// Holds the suite's write lock for as long as it lives. The lock lives in a file of its own: the
// suite's file is replaced on every write, so a lock on it would be a lock on a file about to go.
class SuiteLock {
public:
    static Result<SuiteLock> acquire(const fs::path& suite) {
        const std::string lockPath = (suite.parent_path() / joinedText({".", suite.filename().string(), ".lock"})).string();
        auto fd = TRY(System::open(lockPath, O_RDWR | O_CREAT, 0644));
        const auto wait = UserDefaults::lockWait();
        if (auto locked = System::lockExclusivelyWithin(fd.get(), lockPath, wait); !locked) {
            if (locked.error().posixCode != EWOULDBLOCK) return locked.error();
            return Error::withDescription("the settings suite is in use: another process has held the lock on " + suite.string() + " for " +
                                          std::to_string(wait.count() / 1000) + " s; try again once it is done");
        }
        return SuiteLock(std::move(fd));
    }

private:
    explicit SuiteLock(System::UniqueFd fd) : m_fd(std::move(fd)) {}
    System::UniqueFd m_fd;  // closing it releases the lock
};

}  // namespace

void UserDefaults::setLockWait(std::chrono::milliseconds wait) { g_lockWaitMs = wait.count(); }
std::chrono::milliseconds UserDefaults::lockWait() { return std::chrono::milliseconds(g_lockWaitMs.load()); }

std::unique_ptr<UserDefaults> UserDefaults::initWithSuiteName(const std::string& suiteName) {
    return initWithSuiteName(suiteName, PhoneStorage::current());
}

std::unique_ptr<UserDefaults> UserDefaults::initWithSuiteName(const std::string& suiteName, const PhoneStorage& phone) {
    const auto& info = ProcessInfo::processInfo();
    if (suiteName.empty() || suiteName == "NSGlobalDomain" || suiteName == info.bundleIdentifier) return nullptr;
    if (phone.deviceDirectory().empty() || !phone.suiteAvailable(suiteName)) return nullptr;
    auto path = fs::path(phone.containerPath(suiteName)) / "Library" / "Preferences" / (suiteName + ".plist");
    return std::unique_ptr<UserDefaults>(new UserDefaults(suiteName, path.string()));
}

namespace {

Result<SuiteContents> parseSuite(std::optional<System::FileBytes> file, const std::string& path) {
    SuiteContents contents;
    if (!file || file->bytes().empty()) return contents;
    auto value = parsePropertyList(file->bytes());
    file.reset();  // the file's bytes go before the values are moved out
    if (!value && value.error().posixCode == ENOMEM) return outOfMemory("read " + path);
    if (!value) {
        contents.damage = value.error().localizedDescription;
    } else if (auto* dict = value->get<PlistDictionary>()) {
        contents.values = std::move(*dict);
    } else {
        contents.damage = "the top of the property list is not a dictionary";
    }
    return contents;
}

Result<SuiteContents> readSuite(const std::string& path) { return parseSuite(TRY(System::FileBytes::read(path)), path); }

}  // namespace

Result<SuiteContents> readSuiteFile(const std::string& path) {
    return withoutAllocationFailure("read " + path, [&] { return readSuite(path); });
}

Result<SuiteFileView> viewSuiteFile(const std::string& path) {
    return withoutAllocationFailure("read " + path, [&]() -> Result<SuiteFileView> {
        auto file = TRY(System::FileBytes::read(path));
        if (!file || !file->bytes().starts_with("bplist")) return SuiteFileView{TRY(parseSuite(std::move(file), path)), std::nullopt, nullptr};
        auto bytes = std::make_shared<const System::FileBytes>(std::move(*file));
        SuiteFileView view;
        auto binary = BinaryPropertyListView::open(bytes->bytes());
        if (!binary && binary.error().posixCode == ENOMEM) return outOfMemory("read " + path);
        if (!binary) {
            view.contents.damage = binary.error().localizedDescription;
        } else if (binary->kind(binary->top()) != BinaryPropertyListView::Kind::dictionary) {
            view.contents.damage = "the top of the property list is not a dictionary";
        } else {
            view.binary = std::move(*binary);
            view.bytes = std::move(bytes);
        }
        return view;
    });
}

std::vector<std::string> damagedCopies(const std::string& path) {
    std::vector<std::string> copies;
    const fs::path suite(path);
    const std::string prefix = suite.filename().string() + std::string(kDamagedSuffix);
    std::error_code ec;
    for (fs::directory_iterator it(suite.parent_path(), ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().starts_with(prefix)) copies.push_back(it->path().string());
    std::sort(copies.begin(), copies.end());
    return copies;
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

Result<SuiteContents> UserDefaults::contents() const { return readSuiteFile(m_path); }

std::optional<PlistValue> UserDefaults::objectForKey(const std::string& key) const {
    auto contents = readSuiteFile(m_path);
    if (!contents) return std::nullopt;
    auto it = contents->values.find(key);
    if (it == contents->values.end()) return std::nullopt;
    return std::move(it->second);
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
    auto value = objectForKey(key);
    if (!value) return std::nullopt;
    if (auto text = value->get<std::string>()) return *text;
    if (auto number = value->get<int64_t>()) return std::to_string(*number);
    if (auto number = value->get<PlistUnsigned>()) return std::to_string(number->value);
    if (auto real = value->get<double>()) return numberText(*real);
    return std::nullopt;
}

std::optional<PlistArray> UserDefaults::arrayForKey(const std::string& key) const {
    auto value = objectForKey(key);
    if (!value || !value->is<PlistArray>()) return std::nullopt;
    return std::move(*value->get<PlistArray>());
}

PlistDictionary UserDefaults::dictionaryRepresentation() const {
    auto contents = readSuiteFile(m_path);
    return contents ? std::move(contents->values) : PlistDictionary{};
}

Result<void> UserDefaults::setObject(const PlistValue& value, const std::string& key) {
    TRY(update(key, value));
    return {};
}

Result<void> UserDefaults::removeObjectForKey(const std::string& key) {
    TRY(update(key, std::nullopt));
    return {};
}

Result<SuiteWrite> UserDefaults::removeObjectForKeyIfPresent(const std::string& key) { return update(key, std::nullopt); }

Result<SuiteWrite> UserDefaults::update(const std::string& key, const std::optional<PlistValue>& value) {
    return withoutAllocationFailure("write " + m_path, [&] { return replaceValue(key, value); });
}

Result<SuiteWrite> UserDefaults::replaceValue(const std::string& key, const std::optional<PlistValue>& value) {
    const fs::path target(m_path);
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return posixError(ec.value(), target.parent_path().string());

    auto lock = TRY(SuiteLock::acquire(target));
    System::removeLeftTemporaries(m_path);
    // A file that is there but cannot be read is never replaced: its keys would be lost.
    auto contents = TRY(readSuiteFile(m_path));
    SuiteWrite write{true, contents.damage, std::nullopt};
    // A damaged file may hold the key unread: a removal replaces it afresh too, never saying "absent".
    if (!value && !contents.damage && !contents.values.contains(key)) return SuiteWrite{};
    if (contents.damage) write.keptAs = TRY(keepDamagedCopy(m_path));
    if (value) contents.values.insert_or_assign(key, *value);
    else contents.values.erase(key);
    const std::string bytes = TRY(serializeBinaryPropertyList(PlistValue(std::move(contents.values))));
    TRY(System::writeFileAtomically(m_path, bytes));
    return write;
}

}  // namespace Foundation
