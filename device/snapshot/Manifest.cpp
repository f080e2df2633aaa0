#include "snapshot/Manifest.h"

#include <nlohmann/json.hpp>

#include "phone/JSONFields.h"
#include "phone/TextFile.h"

namespace device {

namespace fs = std::filesystem;

namespace {

// A manifest lists a few thousand names and nests two deep; anything far larger is not one.
constexpr size_t kMaximumManifestBytes = 16 << 20;
constexpr size_t kMaximumManifestNesting = 8;

Foundation::Result<SnapshotManifest> decodeManifest(const nlohmann::json& json) {
    TRY(fields::requireObject(json, "the file"));
    SnapshotManifest manifest;
    manifest.screens = TRY(fields::optional<std::vector<std::string>>(json, "screens", {}));
    manifest.appearances = TRY(fields::optional<std::vector<std::string>>(json, "appearances", {}));
    manifest.os = TRY(fields::optional<std::string>(json, "os", ""));
    manifest.surfaces = TRY(fields::required<std::vector<std::string>>(json, "surfaces"));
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
    const nlohmann::json json = {
        {"screens", manifest.screens}, {"appearances", manifest.appearances}, {"os", manifest.os}, {"surfaces", manifest.surfaces}};
    return writeTextFile((folder / kManifestFile).string(), json.dump(1) + "\n");
}

}  // namespace device
