#include "snapshot/Manifest.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include <nlohmann/json.hpp>

#include "Foundation/ProcessInfo.h"
#include "Foundation/System.h"
#include "Foundation/UserDefaults.h"
#include "phone/DeviceContext.h"
#include "kit/PlistJSON.h"
#include "kit/JSONFields.h"
#include "kit/TextFile.h"
#include "kit/ToolVersion.h"
#include "phone/Surfaces.h"

namespace device {

namespace fs = std::filesystem;

namespace {

// A manifest lists a few thousand names and nests two deep; anything far larger is not one.
constexpr size_t kMaximumManifestBytes = 16 << 20;
constexpr size_t kMaximumManifestNesting = 8;

// The fields a manifest is read into; any other is kept as it is.
const std::set<std::string> kKnownFields = {"screens", "appearances", "os", "surfaces", "partial", "memory", "settings", "toolVersion", "environment"};

// {"SCREEN/NAME": {"extension", "peakMB", "limitMB"}}: each surface's figures checked, kept as written.
Foundation::Result<std::map<std::string, nlohmann::json>> decodeMemory(const nlohmann::json& json) {
    std::map<std::string, nlohmann::json> memory;
    if (!json.contains("memory") || json["memory"].is_null()) return memory;
    if (!json["memory"].is_object()) return fields::wrong("memory", "expected an object of each surface's memory");
    for (const auto& [surface, run] : json["memory"].items()) {
        const std::string key = "memory." + surface;
        TRY(fields::requireObject(run, key));
        TRY(fields::required<std::string>(run, "extension"));
        for (const char* figure : {"peakMB", "limitMB"})
            if (const double mb = TRY(fields::optional<double>(run, figure, 0)); !(mb >= 0 && mb < 1e12))
                return fields::wrong(key + "." + figure, "expected mebibytes");
        memory[surface] = run;
    }
    return memory;
}

Foundation::Result<SnapshotManifest> decodeManifest(const nlohmann::json& json) {
    TRY(fields::requireObject(json, "the file"));
    SnapshotManifest manifest;
    manifest.screens = TRY(fields::optional<std::vector<std::string>>(json, "screens", {}));
    manifest.appearances = TRY(fields::optional<std::vector<std::string>>(json, "appearances", {}));
    manifest.os = TRY(fields::optional<std::string>(json, "os", ""));
    manifest.surfaces = TRY(fields::required<std::vector<std::string>>(json, "surfaces"));
    manifest.partial = TRY(fields::optional<bool>(json, "partial", false));
    // The names become paths inside the references folder, and a record keeps them: each screen is
    // WxH and each surface SCREEN/NAME, one plain file name below its screen's folder.
    // A screen past every phone's is drawn on no phone, and each of its pictures would cost
    // gigabytes: refused here, before anything is drawn.
    for (size_t i = 0; i < manifest.screens.size(); ++i) {
        Foundation::ScreenSize size;
        if (!Foundation::ScreenSize::parse(manifest.screens[i], size)) return fields::wrong("screens[" + std::to_string(i) + "]", "not a screen WxH");
        if (!fitsTheLargestPhone(size))
            return fields::wrong("screens[" + std::to_string(i) + "]", manifest.screens[i] + " is larger than the largest phone the tool knows (430x932)");
    }
    for (size_t i = 0; i < manifest.surfaces.size(); ++i) {
        const std::string& name = manifest.surfaces[i];
        const auto slash = name.find('/');
        const std::string file = slash == std::string::npos ? "" : name.substr(slash + 1);
        Foundation::ScreenSize size;
        if (slash == std::string::npos || !Foundation::ScreenSize::parse(name.substr(0, slash), size) || file.empty() || file == "." || file == ".." ||
            file.find('/') != std::string::npos || file.find('\0') != std::string::npos)
            return fields::wrong("surfaces[" + std::to_string(i) + "]", "not a surface SCREEN/NAME");
        if (!fitsTheLargestPhone(size))
            return fields::wrong("surfaces[" + std::to_string(i) + "]", name.substr(0, slash) + " is larger than the largest phone the tool knows (430x932)");
    }
    manifest.memory = TRY(decodeMemory(json));
    if (json.contains("settings")) {
        if (!json["settings"].is_object()) return fields::wrong("settings", "expected an object of the suite's values");
        // Verify stores them on its scratch phone: a value no property list holds is a damaged manifest.
        for (const auto& [key, value] : json["settings"].items())
            if (auto plist = plistFromJSON(value, kValueDepthInSuite); !plist) return fields::wrong("settings." + key, plist.error().localizedDescription);
        manifest.settings = json["settings"];
    }
    manifest.toolVersion = TRY(fields::optional<std::string>(json, "toolVersion", ""));
    if (json.contains("environment")) {
        const auto& e = json["environment"];
        TRY(fields::requireObject(e, "environment"));
        DrawingEnvironment environment;
        environment.cairo = TRY(fields::optional<std::string>(e, "cairo", ""));
        environment.harfbuzz = TRY(fields::optional<std::string>(e, "harfbuzz", ""));
        environment.libpng = TRY(fields::optional<std::string>(e, "libpng", ""));
        if (e.contains("fonts")) {
            if (!e["fonts"].is_array()) return fields::wrong("environment.fonts", "expected a list of font files");
            for (const auto& font : e["fonts"]) {
                TRY(fields::requireObject(font, "environment.fonts[]"));
                const double bytes = TRY(fields::optional<double>(font, "bytes", 0));
                if (!(bytes >= 0 && bytes < 1e15)) return fields::wrong("environment.fonts[].bytes", "expected a file size");
                environment.fonts.push_back({TRY(fields::required<std::string>(font, "file")), TRY(fields::optional<std::string>(font, "version", "")),
                                             std::uint64_t(bytes)});
            }
        }
        manifest.environment = environment;
    }
    for (const auto& [key, value] : json.items())
        if (!kKnownFields.count(key)) manifest.otherFields[key] = value;
    return manifest;
}

}  // namespace

Foundation::Result<std::optional<SnapshotManifest>> readManifest(const fs::path& folder) {
    const fs::path path = folder / kManifestFile;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) return std::optional<SnapshotManifest>();
    const auto json = TRY(fields::readFile(path.string(), kMaximumManifestBytes, kMaximumManifestNesting));
    auto manifest = decodeManifest(json);
    if (!manifest) return Foundation::Error::withDescription(path.string() + ": " + manifest.error().localizedDescription);
    return std::optional(std::move(*manifest));
}

Foundation::Result<void> writeManifest(const fs::path& folder, const SnapshotManifest& manifest) {
    nlohmann::json json = manifest.otherFields.is_object() ? manifest.otherFields : nlohmann::json::object();
    json.update({{"screens", manifest.screens}, {"appearances", manifest.appearances}, {"os", manifest.os}, {"surfaces", manifest.surfaces}});
    if (manifest.partial) json["partial"] = true;
    else json.erase("partial");
    json["memory"] = manifest.memory;
    if (manifest.settings) json["settings"] = *manifest.settings;
    if (!manifest.toolVersion.empty()) json["toolVersion"] = manifest.toolVersion;
    if (const auto& e = manifest.environment) {
        nlohmann::json fonts = nlohmann::json::array();
        for (const auto& font : e->fonts) fonts.push_back({{"file", font.file}, {"version", font.version}, {"bytes", font.bytes}});
        json["environment"] = {{"fonts", fonts}, {"cairo", e->cairo}, {"harfbuzz", e->harfbuzz}, {"libpng", e->libpng}};
    }
    // Replaced whole: a kill or a full disk half-way leaves the old manifest, never an empty one.
    return Foundation::System::writeFileAtomically((folder / kManifestFile).string(), json.dump(1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

Foundation::Result<Foundation::System::UniqueFd> lockReferences(const fs::path& folder) {
    // The folder itself is locked, so that no lock file is left among the references a team commits.
    auto fd = TRY(Foundation::System::open(folder.string(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    TRY(Foundation::System::lockExclusively(fd.get(), folder.string()));
    return fd;
}

std::string snapshotToolVersion() { return std::string("quorvel ") + toolCommit(); }

std::optional<std::string> settingsNotReplayed(const SnapshotManifest& manifest) {
    if (!manifest.settings) return "the recording keeps no settings: drawn with this phone's own";
    // Settings no suite can hold at all are refused when the run gives them to its phone.
    if (!manifest.settings->is_object()) return std::nullopt;
    std::string keys;
    for (const auto& [key, value] : manifest.settings->items()) {
        const auto stored = plistFromJSON(value, kValueDepthInSuite);
        if (stored && plistToJSON(*stored) != value) keys += (keys.empty() ? "" : ", ") + key + " " + value.dump() + " → " + plistToJSON(*stored).dump();
    }
    if (keys.empty()) return std::nullopt;
    return "settings differ from the recording: " + keys + "; a phone's settings cannot hold them as recorded";
}

std::vector<std::string> environmentDifferences(const SnapshotManifest& manifest, const DrawingEnvironment& now, const nlohmann::json& settings,
                                                const std::string& os, bool advice) {
    std::vector<std::string> clauses;
    if (!manifest.os.empty() && manifest.os != os)
        clauses.push_back("the system version differs from the recording: iOS " + manifest.os + " → " + os + (advice ? "; drawn on the recorded one" : ""));
    const auto shown = [](const FontFileVersion& font) {
        return fs::path(font.file).filename().string() + " " + (font.version.empty() ? std::to_string(font.bytes) + " bytes" : font.version);
    };
    if (const auto& was = manifest.environment) {
        std::string fonts;
        for (size_t i = 0; i < std::max(was->fonts.size(), now.fonts.size()); ++i) {
            const std::string before = i < was->fonts.size() ? shown(was->fonts[i]) : "none";
            const std::string after = i < now.fonts.size() ? shown(now.fonts[i]) : "none";
            if (before != after) fonts += (fonts.empty() ? "" : ", ") + before + " → " + after;
        }
        if (!fonts.empty()) clauses.push_back("fonts differ: " + fonts + (advice ? "; record again or install the recorded fonts" : ""));
        for (const auto& [name, before, after] : {std::tuple{"cairo", was->cairo, now.cairo}, std::tuple{"HarfBuzz", was->harfbuzz, now.harfbuzz},
                                                  std::tuple{"libpng", was->libpng, now.libpng}})
            if (before != after) clauses.push_back(std::string(name) + " differs: " + before + " → " + after);
    }
    if (manifest.settings && *manifest.settings != settings) {
        std::string keys;
        nlohmann::json all = settings;
        all.update(*manifest.settings);
        for (const auto& [key, unused] : all.items())
            if (manifest.settings->value(key, nlohmann::json()) != settings.value(key, nlohmann::json()))
                keys += (keys.empty() ? "" : ", ") + key + " " + manifest.settings->value(key, nlohmann::json()).dump() + " → " +
                        settings.value(key, nlohmann::json()).dump();
        clauses.push_back("settings differ from the recording: " + keys + (advice ? "; drawn with the recorded ones" : ""));
    }
    return clauses;
}

}  // namespace device
