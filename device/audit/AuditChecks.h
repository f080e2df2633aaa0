#pragma once
// The accessibility audit of one drawn surface: what VoiceOver finds on it and what keeps a person
// who cannot see the screen, or sees it poorly, from using it. Each check is a rule with a
// threshold; a finding names the surface, the element, the check, what was measured and the limit.
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "CoreGraphics/Accessibility.h"
#include "CoreGraphics/RenderNode.h"
#include "Foundation/Result.h"
#include "drawing/Renderer.h"

namespace device {

enum class AuditCheck { description, hitRegion, contrast, dynamicType, clippedText, traits, covered, language, ignoredLink };
NLOHMANN_JSON_SERIALIZE_ENUM(AuditCheck, {{AuditCheck::description, "description"},
                                          {AuditCheck::hitRegion, "hitRegion"},
                                          {AuditCheck::contrast, "contrast"},
                                          {AuditCheck::dynamicType, "dynamicType"},
                                          {AuditCheck::clippedText, "clippedText"},
                                          {AuditCheck::traits, "traits"},
                                          {AuditCheck::covered, "covered"},
                                          {AuditCheck::language, "language"},
                                          {AuditCheck::ignoredLink, "ignoredLink"}})

// The limits the checks hold surfaces to.
inline constexpr double kMinimumHitSide = 44;          // points, each way
inline constexpr double kOrdinaryTextContrast = 4.5;   // WCAG 2, text below the large size
inline constexpr double kLargeTextContrast = 3.0;      // WCAG 2, large text
inline constexpr double kLargeTextSize = 18;           // points, any weight
inline constexpr double kLargeBoldTextSize = 14;       // points, bold and heavier

// A link the system does not honour in its widget's family: where it takes a tap, the URL it
// carries, and the system's rule in words.
struct IgnoredLink {
    CoreGraphics::CGRect frame;
    std::string url;
    std::string rule;
};

// One surface as the audit sees it.
struct AuditSurface {
    std::string name;  // "SCREEN/SLUG", as the snapshots name it
    CoreGraphics::CGSize size;
    std::vector<CoreGraphics::RenderNode> nodes;
    std::vector<CoreGraphics::AccessibilityElement> elements;  // in reading order
    // The node list laid out again at the largest accessibility text size; none when no text on
    // the surface follows the user's text size.
    std::optional<std::vector<CoreGraphics::RenderNode>> largestTextNodes;
    std::string language = "en";  // the language the surface is shown in
    // The system draws the surface from what the extension gives (Control Center's control): what
    // is drawn is not the extension's to check, only what it says.
    bool drawnBySystem = false;
    std::vector<IgnoredLink> ignoredLinks;
};

struct AuditFinding {
    std::string surface;
    AuditCheck check = AuditCheck::description;
    std::string element;  // its label (or the text, for a text that is no element)
    CoreGraphics::CGRect frame;
    std::string problem;  // in words, the same each run: the baseline's key holds it
    std::string measured;
    std::string threshold;

    // What identifies the finding across runs: surface, check, element and problem.
    std::string key() const;
    std::string line() const;
};
void to_json(nlohmann::json& j, const AuditFinding& f);

// Draws part of the surface (the given nodes) into memory: as its picture shows it, or only the
// ink of the nodes (full colour, nothing under them), to see where they are drawn at all.
enum class Drawing { asShown, inkOnly };
using PixelSource =
    std::function<Foundation::Result<PixelArea>(const std::vector<CoreGraphics::RenderNode>&, const CoreGraphics::CGRect& area, Drawing drawing)>;

// Every check on one surface, in reading order of the elements, then the texts.
Foundation::Result<std::vector<AuditFinding>> auditSurface(const AuditSurface& surface, const PixelSource& draw);

// WCAG 2's relative luminance of an opaque colour, and the contrast ratio of two.
double relativeLuminance(const CoreGraphics::Color& color);
double contrastRatio(const CoreGraphics::Color& a, const CoreGraphics::Color& b);
bool isLargeText(const CoreGraphics::Font& font);

}  // namespace device
