#pragma once
// Snapshots: every surface on a set of screens, in every shipped language and appearance, recorded
// as PNG with its node list and elements; verify draws them again and reports every difference.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "phone/Tool.h"

namespace device {

struct SnapshotOptions {
    std::string folder;
    std::vector<std::string> screens;
    std::vector<std::string> appearances;
    int tolerance = 0;
    std::string report;
};

// Records every surface into options.folder, with the manifest that lists them.
Result<void> recordSnapshots(Tool& tool, const SnapshotOptions& options);
// Draws every recorded surface again, compares, prints each difference, writes the report and sets
// the run's exit status (1 on any difference).
Result<void> verifySnapshots(Tool& tool, const SnapshotOptions& options);

// Where verify's report goes: --report, or DIR/report.
std::filesystem::path reportFolder(const SnapshotOptions& options);
// Why `report` cannot hold verify's report; none when it can. It is emptied first, so it must be a
// folder of the tool's own, and never the references or a folder that holds them.
std::optional<std::string> whyNotAReportFolder(const std::filesystem::path& references, const std::filesystem::path& report);

}  // namespace device
