#pragma once
// `quorvel audit`: every surface on a set of screens, in every shipped language and appearance,
// with what VoiceOver finds on it and the accessibility checks' findings; a baseline of accepted
// findings makes CI fail only on new ones.
#include <set>
#include <string>
#include <vector>

#include "audit/AuditChecks.h"
#include "Foundation/Result.h"
#include "phone/Surfaces.h"

namespace device {

// What an audit run is asked for.
struct AuditOptions {
    std::vector<std::string> screens, appearances;
    std::string out, baseline, writeBaseline;
};

// One surface audited: its picture's description and what the checks found on it.
struct AuditedSurface {
    std::string name;  // "SCREEN/SLUG"
    std::string screen;
    SurfacePicture picture;
    std::vector<CoreGraphics::AccessibilityElement> elements;
    std::vector<AuditFinding> findings;
};

// The report folder: per surface an SVG with each element outlined in its own colour beside a
// legend of what VoiceOver says, and index.html. The surfaces' pictures go there too.
Foundation::Result<void> writeAuditReport(const Tool& tool, const std::string& folder, const std::vector<AuditedSurface>& surfaces,
                      const std::set<std::string>& accepted);

// Audits every surface of the phone on the screens and appearances asked for, prints what was found,
// writes the report and the baseline asked for, and sets the run's exit status (1 on a finding
// not accepted, unless a baseline is being written).
Foundation::Result<void> runAudit(Tool& tool, const AuditOptions& options);

}  // namespace device
