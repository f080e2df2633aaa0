#pragma once
// The snapshot manifest, DIR/snapshots.json: what a recording drew and how, so that verify draws the
// same and a later recording removes exactly what this one left.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "Foundation/Result.h"
#include "Foundation/System.h"
#include "drawing/DrawingEnvironment.h"
#include "phone/ExtensionMemory.h"
#include "kit/PlistJSON.h"

namespace device {

inline constexpr const char* kManifestFile = "snapshots.json";

struct SnapshotManifest {
    std::vector<std::string> screens;      // WxH
    std::vector<std::string> appearances;  // the Home Screen's
    std::string os;                        // the system version drawn on
    std::vector<std::string> surfaces;     // "SCREEN/SLUG", each with SLUG.png, SLUG.json and SLUG.elements.json
    // The set holds only the surfaces it lists (first recorded narrowed by --only): verify draws
    // those alone, not every surface of its screens.
    bool partial = false;
    // What they were drawn with: the settings suite's values (plist as JSON), the tool's version and
    // the drawing environment. None in a manifest written before they were kept.
    std::optional<nlohmann::json> settings;
    std::string toolVersion;
    std::optional<DrawingEnvironment> environment;
    // The peak memory of the extension run behind each surface, beside its limit, by surface
    // ({"extension", "peakMB", "limitMB"}): kept as written until that surface is drawn again.
    std::map<std::string, nlohmann::json> memory;
    // The fields this version of the tool does not know, written back as they were read.
    nlohmann::json otherFields = nlohmann::json::object();

    // Records the memory of a surface drawn now.
    void noteMemory(const std::string& surface, const ExtensionMemory& run) { memory[surface] = run; }
};

// The tool's version, as a manifest records it.
std::string snapshotToolVersion();
// What differs between the recorded environment, settings and system version and this machine's,
// one clause each, the fonts first ("fonts differ: A 2.004 → 2.001; record again or install the
// recorded fonts"); empty when nothing does or nothing was recorded. Without `advice`, the clauses
// say only what differs.
std::vector<std::string> environmentDifferences(const SnapshotManifest& manifest, const DrawingEnvironment& now, const nlohmann::json& settings,
                                                const std::string& os, bool advice = true);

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
