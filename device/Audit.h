#pragma once
// `quorvel audit`: every surface on a set of screens, in every shipped language and appearance,
// with what VoiceOver finds on it and the accessibility checks' findings; a baseline of accepted
// findings makes CI fail only on new ones.
#include <set>
#include <string>
#include <vector>

#include "AuditChecks.h"
#include "Foundation/Result.h"
#include "Surfaces.h"

namespace device {

// One surface audited: its picture's description and what the checks found on it.
struct AuditedSurface {
    std::string name;  // "SCREEN/SLUG"
    std::string screen;
    SurfacePicture picture;
    std::vector<CoreGraphics::AccessibilityElement> elements;
    std::vector<AuditFinding> findings;
};

// The accepted findings' keys in a baseline file; a clear error for one that cannot be read.
Foundation::Result<std::set<std::string>> readAuditBaseline(const std::string& path);
Foundation::Result<void> writeAuditBaseline(const std::string& path, const std::vector<AuditedSurface>& surfaces);

// The report folder: per surface an SVG with each element outlined in its own colour beside a
// legend of what VoiceOver says, and index.html. The surfaces' pictures go there too.
Foundation::Result<void> writeAuditReport(const Tool& tool, const std::string& folder, const std::vector<AuditedSurface>& surfaces,
                      const std::set<std::string>& accepted);

}  // namespace device
