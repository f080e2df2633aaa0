#include "snapshot/Manifest.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "Foundation/System.h"
#include "phone/JSONFields.h"
#include "phone/TextFile.h"

namespace device {

namespace fs = std::filesystem;

namespace {

// A manifest lists a few thousand names; anything far larger is not one.
constexpr off_t kMaximumManifestBytes = 16 << 20;

Foundation::Result<SnapshotManifest> decodeManifest(const nlohmann::json& json) {
    TRY(fields::requireObject(json, kManifestFile));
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
    struct stat info {};
    auto fd = TRY(Foundation::System::openRegularFileForReading(path.string(), info, path.string()));
    if (info.st_size > kMaximumManifestBytes) return Foundation::Error::withDescription(path.string() + " is larger than 16 MiB");
    const auto json = TRY(fields::parse(TRY(Foundation::System::readAll(fd.get(), path.string())), path.string()));
    return std::optional(TRY(decodeManifest(json)));
}

Foundation::Result<void> writeManifest(const fs::path& folder, const SnapshotManifest& manifest) {
    nlohmann::json memory = nlohmann::json::object();
    for (const auto& [surface, run] : manifest.memory) memory[surface] = run;
    const nlohmann::json json = {{"screens", manifest.screens}, {"appearances", manifest.appearances}, {"os", manifest.os},
                                 {"surfaces", manifest.surfaces}, {"memory", memory}};
    return writeTextFile((folder / kManifestFile).string(), json.dump(1) + "\n");
}

}  // namespace device
