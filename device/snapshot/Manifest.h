#pragma once
// The snapshot manifest, DIR/snapshots.json: what a recording drew and how, so that verify draws the
// same and a later recording removes exactly what this one left.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Foundation/Result.h"
#include "phone/ExtensionMemory.h"

namespace device {

inline constexpr const char* kManifestFile = "snapshots.json";

struct SnapshotManifest {
    std::vector<std::string> screens;      // WxH
    std::vector<std::string> appearances;  // the Home Screen's
    std::string os;                        // the system version drawn on
    std::vector<std::string> surfaces;     // "SCREEN/SLUG", each with SLUG.png, SLUG.json and SLUG.elements.json
    // The peak memory of the extension run behind each surface, beside its limit, by surface: written
    // for a person to read, never read back.
    std::vector<std::pair<std::string, ExtensionMemory>> memory;
};

// The manifest in `folder`: none when there is no such file; an error that names the field at fault
// when it cannot be read as one.
Foundation::Result<std::optional<SnapshotManifest>> readManifest(const std::filesystem::path& folder);
Foundation::Result<void> writeManifest(const std::filesystem::path& folder, const SnapshotManifest& manifest);

}  // namespace device
