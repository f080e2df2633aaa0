#pragma once
// `quorvel audit`: every surface on a set of screens, in every shipped language and appearance,
// with what VoiceOver finds on it and the accessibility checks' findings; a baseline of accepted
// findings makes CI fail only on new ones.
#include <set>
#include <string>
#include <vector>

#include "audit/AuditChecks.h"
#include "Foundation/Result.h"
#include "kit/SurfaceSelection.h"
#include "phone/Surfaces.h"

namespace device {

// What an audit run is asked for.
struct AuditOptions {
    std::vector<std::string> screens, appearances;
    std::string out, baseline, writeBaseline;
    bool verbose = false;  // every surface's elements and every finding, not only the new ones
    SurfaceSelection selection;  // --only and the shard
    std::string junit;           // a JUnit XML file: one test case per surface, failed by a finding not accepted
    bool allowOtherSettings = false;  // a baseline written on other settings, screens or system still decides
};

// One surface audited: its picture's description and what the checks found on it.
struct AuditedSurface {
    std::string name;  // "SCREEN/SLUG"
    std::string screen;
    SurfacePicture picture;
    std::vector<CoreGraphics::AccessibilityElement> elements;
    std::vector<AuditFinding> findings;
    bool drawnBySystem = false;  // Control Center's control: the system draws it from the extension's title and symbol
    double seconds = 0;          // how long drawing and checking it took, for the JUnit report
};

class AuditVerdicts;

// The report folder: per surface an SVG with its picture and each element outlined in its own
// colour beside a legend of what VoiceOver says, and index.html, opening on a summary by check and
// surface with a link to each new finding. The surfaces' pictures go there too.
Foundation::Result<void> writeAuditReport(const Tool& tool, const std::string& folder, const std::vector<AuditedSurface>& surfaces,
                                          const AuditVerdicts& verdicts);

// Audits every surface of the phone on the screens and appearances asked for, prints what was found,
// writes the report and the baseline asked for, and sets the run's exit status (1 on a finding
// not accepted, unless a baseline is being written).
Foundation::Result<void> runAudit(Tool& tool, const AuditOptions& options);

}  // namespace device
