#pragma once
// The audit's baseline file: {"accepted": [{"surface", "check", "element", "problem", "measured"}]},
// the findings a team has accepted; only others fail a run.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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

// What an audit ran on: the findings depend on each.
struct AuditRanOn {
    nlohmann::json settings = nlohmann::json::object();  // the app group's suite, as JSON
    std::vector<std::string> screens, appearances;
    std::string os, language;
};

struct AuditBaseline {
    std::vector<BaselineEntry> accepted;
    std::optional<AuditRanOn> ranOn;  // none in a baseline written before it was kept
    std::set<std::string> keys() const;
};

// How a run on `now` differs from the run a baseline was written on, one clause each: the settings,
// the system version, and screens or appearances the baseline was not written on (the language is
// kept, but every language is audited whatever the phone's).
// Empty when alike, or when the baseline does not say what it ran on.
std::vector<std::string> ranOtherwise(const std::optional<AuditRanOn>& baseline, const AuditRanOn& now);
// Whether the run's verdicts would be about another phone: other settings or another system version.
// (Another language, screen or appearance is told, not failed: every language is audited whatever
// the phone's, and the findings of a screen or appearance the baseline has not seen show as new.)
bool ranOnAnotherPhone(const std::optional<AuditRanOn>& baseline, const AuditRanOn& now);

// What a baseline says of a run's findings.
class AuditVerdicts {
public:
    AuditVerdicts() = default;  // no baseline: every finding is new
    explicit AuditVerdicts(AuditBaseline baseline);
    // Not accepted: no entry has its key, or every entry with its key measured it better (a
    // contrast that has dropped, a tap area with either side shrunk). An entry without a measure accepts any.
    bool isNew(const AuditFinding& finding) const;
    // The entries for surfaces of this run that match none of its findings.
    std::vector<BaselineEntry> stale(const std::vector<AuditedSurface>& surfaces) const;

private:
    AuditBaseline m_baseline;
    std::multimap<std::string, size_t> m_byKey;  // key -> entry
};

// A baseline file; a clear error, naming the field at fault, for one that cannot be read as one.
// `option` names where the path was given, for the error.
Foundation::Result<AuditBaseline> readAuditBaseline(const std::string& path, const std::string& option = "--baseline");
// Every finding of `surfaces`, accepted, and after them the entries `kept` as they are, with what
// the run was made on.
Foundation::Result<void> writeAuditBaseline(const std::string& path, const std::vector<AuditedSurface>& surfaces, const AuditRanOn& ranOn,
                                            const std::vector<BaselineEntry>& kept = {});

}  // namespace device
