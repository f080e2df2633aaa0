#pragma once
// The audit's baseline file: {"accepted": [{"surface", "check", "element", "problem", "measured"}]},
// the findings a team has accepted; only others fail a run.
#include <set>
#include <string>
#include <vector>

#include "Foundation/Result.h"
#include "audit/Audit.h"

namespace device {

struct BaselineEntry {
    std::string surface;
    AuditCheck check = AuditCheck::description;
    std::string element, problem;
    std::string measured;  // as it was when accepted; empty in baselines written before it was kept

    // The key of the finding it accepts (AuditFinding::key).
    std::string key() const;
};

struct AuditBaseline {
    std::vector<BaselineEntry> accepted;
    std::set<std::string> keys() const;
};

// A baseline file; a clear error, naming the field at fault, for one that cannot be read as one.
Foundation::Result<AuditBaseline> readAuditBaseline(const std::string& path);
// Every finding of `surfaces`, accepted.
Foundation::Result<void> writeAuditBaseline(const std::string& path, const std::vector<AuditedSurface>& surfaces);

}  // namespace device
