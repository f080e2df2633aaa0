#pragma once
// A deliverable's bundle: the folder "<executable>.bundle" beside its executable, holding its
// pictures, "Info.json" (what the system reads before starting it: "bundleIdentifier",
// "minimumSystemVersion", "developmentRegion") and "<lang>.lproj/Localizable.strings".
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Foundation/Strings.h"

namespace Foundation {

class Bundle {
public:
    explicit Bundle(std::string path);
    static Bundle& mainBundle();
    // Replaces the main bundle, for tests and for the tool that draws a deliverable's pictures.
    static void setMainBundlePath(const std::string& path);
    static std::string bundlePathForExecutable(const std::string& executablePath);

    const std::string& bundlePath() const { return m_path; }
    std::optional<std::string> pathForResource(const std::string& name, const std::string& type) const;
    std::vector<std::string> localizations() const;
    std::string developmentLocalization() const;
    std::optional<std::string> bundleIdentifier() const;
    // A text value of Info.json; none when absent or not text.
    std::optional<std::string> objectForInfoDictionaryKey(const std::string& key) const;
    // The localisation that the user's languages choose, falling back to the development one.
    std::string preferredLocalization() const;

    // The translation of `key` in the chosen localisation; else `value` when not empty; else the key.
    std::string localizedString(const std::string& key, const std::string& value = "",
                                const std::string& table = "Localizable") const;

    // The system's side: which key a shown text came from, in the chosen localisation. A key whose
    // translation is a format matches a text that begins and ends as the format does around "%@".
    std::optional<std::string> keyForLocalizedText(const std::string& text, const std::string& table = "Localizable") const;

private:
    const StringsTable* tableFor(const std::string& localization, const std::string& table) const;

    std::string m_path;
    mutable std::mutex m_mutex;
    // Read once: a bundle's resources do not change while the process runs.
    mutable std::map<std::string, std::optional<StringsTable>> m_tables;
    mutable std::optional<std::vector<std::string>> m_localizations;
    mutable std::optional<nlohmann::json> m_info;
};

// NSLocalizedString(key, tableName: nil, bundle: .main, value: value, comment: "")
std::string NSLocalizedString(const std::string& key, const std::string& value = "");

}  // namespace Foundation
