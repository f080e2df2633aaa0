#pragma once
// The snapshot manifest, DIR/snapshots.json: what a recording drew and how, so that verify draws the
// same and a later recording removes exactly what this one left.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "Foundation/Result.h"
#include "Foundation/System.h"
#include "drawing/DrawingEnvironment.h"
#include "phone/ExtensionMemory.h"

namespace device {

inline constexpr const char* kManifestFile = "snapshots.json";

struct SnapshotManifest {
    std::vector<std::string> screens;      // WxH
    std::vector<std::string> appearances;  // the Home Screen's
    std::string os;                        // the system version drawn on
    std::vector<std::string> surfaces;     // "SCREEN/SLUG", each with SLUG.png, SLUG.json and SLUG.elements.json
    // What they were drawn with: the settings suite's values (plist as JSON), the tool's version and
    // the drawing environment. None in a manifest written before they were kept.
    std::optional<nlohmann::json> settings;
    std::string toolVersion;
    std::optional<DrawingEnvironment> environment;
    // The peak memory of the extension run behind each surface, beside its limit, by surface: written
    // for a person to read, never read back.
    std::vector<std::pair<std::string, ExtensionMemory>> memory;
};

// The tool's version, as a manifest records it.
std::string snapshotToolVersion();
// The app group's settings now, as a manifest records them; an object of a single "unreadable" key
// when the suite cannot be read.
nlohmann::json currentSettings();
// What differs between the recorded environment and settings and this machine's, one clause each,
// the fonts first ("fonts differ: A 2.004 → 2.001; record again or install the recorded fonts");
// empty when nothing does or nothing was recorded. Without `advice`, the clauses say only what differs.
std::vector<std::string> environmentDifferences(const SnapshotManifest& manifest, const DrawingEnvironment& now, const nlohmann::json& settings,
                                                bool advice = true);

// Why the recorded settings, which verify draws with, cannot be given to a phone as they were
// recorded (none kept, or a value a property list holds otherwise); none when they can.
std::optional<std::string> settingsNotReplayed(const SnapshotManifest& manifest);

// The manifest in `folder`: none when there is no such file; an error that names the field at fault
// when it cannot be read as one.
Foundation::Result<std::optional<SnapshotManifest>> readManifest(const std::filesystem::path& folder);
Foundation::Result<void> writeManifest(const std::filesystem::path& folder, const SnapshotManifest& manifest);
// Waits for the advisory lock of the references in `folder` (a lock file beside the manifest), held
// until the descriptor closes: records running at once (shards) read, merge and write the manifest
// one after another, and none loses another's surfaces.
Foundation::Result<Foundation::System::UniqueFd> lockReferences(const std::filesystem::path& folder);

}  // namespace device
