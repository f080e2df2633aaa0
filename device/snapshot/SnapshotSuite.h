#pragma once
// Snapshots: every surface on a set of screens, in every shipped language and appearance, recorded
// as PNG with its node list and elements; verify draws them again and reports every difference.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kit/SurfaceSelection.h"
#include "phone/Tool.h"

namespace device {

// What `snapshot verify --record` writes into the references: nothing, the surfaces that have no
// reference, those that differ as well, or every surface drawn.
enum class RecordMode { never, missing, failed, all };

struct SnapshotOptions {
    std::string folder;
    std::vector<std::string> screens;
    std::vector<std::string> appearances;
    SurfaceSelection selection;  // --only and the shard
    int tolerance = 0;           // per straight channel, 0-255
    double precision = 1.0;      // the share of pixels that must be the same
    double perceptualPrecision = 1.0;
    std::string report;
    bool reportAll = false;  // every surface's pictures in the report, not only the differing ones
    std::string junit;
    RecordMode record = RecordMode::never;
};

// Records the selected surfaces into options.folder. They are drawn into a scratch folder first and
// put in place only once every one was drawn, so a failed record leaves the old set as it was;
// surfaces not drawn this time keep their references and their place in the manifest, unless
// the record covers everything (no --screens, --appearances, --only or shard), which then is the set.
Result<void> recordSnapshots(Tool& tool, const SnapshotOptions& options);
// Draws every recorded surface again, compares, prints each difference, writes the report and sets
// the run's exit status (1 on any difference that --record did not write as the new reference).
Result<void> verifySnapshots(Tool& tool, const SnapshotOptions& options);

// Where verify's report goes: --report, or DIR/report.
std::filesystem::path reportFolder(const SnapshotOptions& options);
// Why `report` cannot hold verify's report; none when it can. It is emptied first, so it must be a
// folder of the tool's own, and never the references or a folder that holds them.
std::optional<std::string> whyNotAReportFolder(const std::filesystem::path& references, const std::filesystem::path& report);

}  // namespace device
