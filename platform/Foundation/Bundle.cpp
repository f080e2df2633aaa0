/*
 * Locates a deliverable's bundle folder and serves its resources, Info.json values and translated
 * strings. The main bundle sits in one process-wide slot: it is built on first use from the
 * executable path, or replaced by setMainBundlePath. The bundle's localizations, its parsed
 * Info.json and each strings table are read on first use and cached under one mutex, and failed
 * reads are cached too. A text lookup first picks a localization with preferredLocalization, then
 * loads that localization's table with tableFor, then searches the table.
 */
#include "Foundation/Bundle.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "Foundation/FileManager.h"
#include "Foundation/ProcessInfo.h"

namespace Foundation {

namespace fs = std::filesystem;

namespace {
// Holding the bundle in a function-local static lets setMainBundlePath replace it, but replacing
// destroys the old Bundle, so a reference taken earlier from mainBundle no longer refers to a live
// object.
std::unique_ptr<Bundle>& mainSlot() {
    static std::unique_ptr<Bundle> bundle;
    return bundle;
}
}  // namespace

Bundle::Bundle(std::string path) : m_path(std::move(path)) {}

std::string Bundle::bundlePathForExecutable(const std::string& executablePath) {
    return executablePath + ".bundle";
}

Bundle& Bundle::mainBundle() {
    auto& slot = mainSlot();
    if (!slot) {
        std::error_code ec;
        auto exe = fs::read_symlink("/proc/self/exe", ec);
        slot = std::make_unique<Bundle>(bundlePathForExecutable(ec ? std::string() : exe.string()));
    }
    return *slot;
}

void Bundle::setMainBundlePath(const std::string& path) { mainSlot() = std::make_unique<Bundle>(path); }

std::optional<std::string> Bundle::pathForResource(const std::string& name, const std::string& type) const {
    // Rejecting names that contain a slash or ".." keeps the lookup to files directly inside the
    // bundle folder. An empty type uses the name as given, while ("icon", "png") looks for
    // "icon.png".
    if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos) return std::nullopt;
    fs::path path = fs::path(m_path) / (type.empty() ? name : name + "." + type);
    if (!fs::is_regular_file(path)) return std::nullopt;
    return path.string();
}

std::vector<std::string> Bundle::localizations() const {
    std::lock_guard lock(m_mutex);
    if (m_localizations) return *m_localizations;
    std::vector<std::string> result;
    std::error_code ec;
    // An unreadable folder or a failed step stops the scan quietly, and whatever was found so far,
    // possibly nothing, is cached as the answer.
    for (fs::directory_iterator it(m_path, ec), end; !ec && it != end; it.increment(ec)) {
        auto name = it->path().filename().string();
        if (it->is_directory() && name.size() > 6 && name.ends_with(".lproj")) result.push_back(name.substr(0, name.size() - 6));
    }
    std::sort(result.begin(), result.end());
    m_localizations = result;
    return result;
}

std::optional<std::string> Bundle::objectForInfoDictionaryKey(const std::string& key) const {
    std::lock_guard lock(m_mutex);
    if (!m_info) {
        // A missing file reads as an empty string. With exceptions off, that or malformed text
        // parses to a discarded value, which is not an object, so the cache becomes an empty
        // object and every key reads as absent.
        auto json = nlohmann::json::parse(contentsOfFile((fs::path(m_path) / "Info.json").string()).value_or(""), nullptr, false);
        m_info = json.is_object() ? std::move(json) : nlohmann::json::object();
    }
    auto it = m_info->find(key);
    if (it == m_info->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::string Bundle::developmentLocalization() const { return objectForInfoDictionaryKey("developmentRegion").value_or("en"); }

std::optional<std::string> Bundle::bundleIdentifier() const { return objectForInfoDictionaryKey("bundleIdentifier"); }

namespace {

std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// The ways a language tag is tried, most specific first, as the phone does: "zh_CN" and
// "zh-Hans-CN" both end at "zh-Hans", "en_US" at "en"; case does not matter.
std::vector<std::string> candidatesFor(std::string tag) {
    std::replace(tag.begin(), tag.end(), '_', '-');
    // Cutting at the first "." or "@" drops encoding and modifier suffixes, so "en_US@euro"
    // becomes "en-us" and yields the candidates "en-us" and then "en".
    tag = lowercase(tag.substr(0, tag.find_first_of(".@")));
    std::vector<std::string> candidates;
    for (std::string part = tag;;) {
        candidates.push_back(part);
        auto dash = part.rfind('-');
        if (dash == std::string::npos) break;
        part.resize(dash);
    }
    // Chinese without a script: the region says which one.
    if ((tag == "zh" || tag.starts_with("zh-")) && tag.find("-hans") == std::string::npos && tag.find("-hant") == std::string::npos) {
        // Only the regions tw, hk and mo pick "zh-hant"; any other region, or no region, picks
        // "zh-hans".
        const bool traditional = tag.ends_with("-tw") || tag.ends_with("-hk") || tag.ends_with("-mo");
        candidates.push_back(traditional ? "zh-hant" : "zh-hans");
    }
    return candidates;
}

}  // namespace

std::string Bundle::preferredLocalization() const {
    const auto available = localizations();
    // The user's languages are tried in order, and every candidate of one language is tried before
    // the next language, so a loose match on the first language beats an exact match on a later
    // one. Names compare case-insensitively.
    for (const auto& language : ProcessInfo::processInfo().preferredLanguages) {
        for (const auto& candidate : candidatesFor(language))
            for (const auto& name : available)
                if (lowercase(name) == candidate) return name;
    }
    return developmentLocalization();
}

const StringsTable* Bundle::tableFor(const std::string& localization, const std::string& table) const {
    const std::string cacheKey = localization + "/" + table;
    std::lock_guard lock(m_mutex);
    auto it = m_tables.find(cacheKey);
    if (it == m_tables.end()) {
        fs::path path = fs::path(m_path) / (localization + ".lproj") / (table + ".strings");
        std::optional<StringsTable> parsed;
        if (auto bytes = contentsOfFile(path.string())) parsed = parseStringsFile(*bytes);
        // A table that is missing or fails to parse is stored as empty, so it is not read again.
        // Map nodes never move, so the returned pointer stays valid while the Bundle lives.
        it = m_tables.emplace(cacheKey, std::move(parsed)).first;
    }
    return it->second ? &*it->second : nullptr;
}

std::string Bundle::localizedString(const std::string& key, const std::string& value, const std::string& table) const {
    // preferredLocalization takes the mutex itself and is evaluated before tableFor locks it. The
    // mutex is not recursive, so neither call may be made while the mutex is held.
    if (const auto* strings = tableFor(preferredLocalization(), table.empty() ? "Localizable" : table)) {
        auto it = strings->find(key);
        if (it != strings->end()) return it->second;
    }
    return value.empty() ? key : value;
}

std::optional<std::string> Bundle::keyForLocalizedText(const std::string& text, const std::string& table) const {
    const auto* strings = tableFor(preferredLocalization(), table);
    if (!strings) return std::nullopt;
    for (const auto& [key, value] : *strings)
        if (value == text) return key;
    for (const auto& [key, value] : *strings) {
        auto placeholder = value.find("%@");
        if (placeholder == std::string::npos) continue;
        // Only the first "%@" splits the format. The size check stops head and tail from
        // overlapping: with the format "ab%@ba", the text "aba" starts with "ab" and ends with
        // "ba" but is 3 long, less than 4, so it does not match.
        std::string head = value.substr(0, placeholder), tail = value.substr(placeholder + 2);
        if (text.size() >= head.size() + tail.size() && text.starts_with(head) && text.ends_with(tail)) return key;
    }
    if (strings->count(text)) return text;
    return std::nullopt;
}

std::string NSLocalizedString(const std::string& key, const std::string& value) {
    return Bundle::mainBundle().localizedString(key, value);
}

}  // namespace Foundation
