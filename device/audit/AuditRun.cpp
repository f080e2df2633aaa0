// An audit run: draws every surface as the snapshots do, asks the checks, and prints what
// VoiceOver visits and what was found, as text, JSON and a report folder.
#include <filesystem>
#include <memory>
#include <sstream>

#include "audit/Audit.h"
#include "audit/Baseline.h"
#include "phone/OwnedFolder.h"
#include "phone/Tool.h"
#include "drawing/Pictures.h"

namespace device {

namespace fs = std::filesystem;

namespace {


// The surface again with the user's text size at its largest, when any of its texts follows it.
Result<std::optional<std::vector<CoreGraphics::RenderNode>>> largestTextNodes(const Tool& tool, const SurfaceJob& job,
                                                                               const std::vector<CoreGraphics::RenderNode>& nodes) {
    const bool scales = std::any_of(nodes.begin(), nodes.end(), [](const auto& n) { return n.type == CoreGraphics::RenderNode::Type::text && n.font.textStyle; });
    if (!scales) return std::optional<std::vector<CoreGraphics::RenderNode>>();
    Tool largest = tool;
    largest.context.textSize = CoreGraphics::dynamicTypeSizeName(CoreGraphics::kLargestDynamicTypeSize);
    SurfacePicture picture;  // only described, not drawn
    TRY(job.describe(largest, picture));
    return std::optional(CoreGraphics::nodesFromJSON(picture.nodes));
}

Result<AuditedSurface> auditJob(const Tool& tool, const SurfaceJob& job, const std::string& screen) {
    AuditedSurface audited;
    audited.screen = screen;
    audited.name = screen + "/" + surfaceSlug(job.surface, job.variant, tool.context.language);
    auto& picture = audited.picture;
    picture.surface = job.surface;
    picture.variant = job.variant;
    picture.language = tool.context.language;
    TRY(job.describe(tool, picture));
    audited.elements = CoreGraphics::elementsFromJSON(picture.elements);

    AuditSurface surface{audited.name, {picture.width, picture.height}, CoreGraphics::nodesFromJSON(picture.nodes), audited.elements, std::nullopt};
    surface.largestTextNodes = TRY(largestTextNodes(tool, job, surface.nodes));
    RenderOptions shown = pictureOptions(tool, picture.extension, picture.mode, picture.wallpaper);
    shown.scale = 2;  // enough to find the pixels wholly inside a text's frame
    RenderOptions ink = pictureOptions(tool, picture.extension);
    ink.scale = shown.scale;
    auto findings = auditSurface(surface, [&](const std::vector<CoreGraphics::RenderNode>& nodes, const CoreGraphics::CGRect& area, Drawing drawing) {
        return renderArea(nodes, area, drawing == Drawing::asShown ? shown : ink);
    });
    if (!findings) return failure(audited.name + ": " + findings.error().localizedDescription);
    audited.findings = std::move(*findings);
    return audited;
}

Result<std::vector<AuditedSurface>> auditEverything(const Tool& tool, const AuditOptions& options) {
    std::vector<AuditedSurface> audited;
    const auto scratch = TRY(ScratchPhone::make());
    const auto languages = shippedLanguages(tool);
    for (const auto& screen : options.screens) {
        Tool onScreen = tool;
        onScreen.context.screenText = screen;
        Foundation::ScreenSize::parse(screen, onScreen.context.screen);
        const auto jobs = TRY(phoneSurfaces(onScreen, *scratch, options.appearances));
        for (const auto& language : languages) {
            Tool t = onScreen;
            t.context.language = language;
            for (const auto& job : jobs) {
                audited.push_back(TRY(auditJob(t, job, screen)));
                tool.note("  [" + std::to_string(audited.size()) + "] " + audited.back().name);
            }
        }
    }
    return audited;
}

}  // namespace

Result<void> runAudit(Tool& tool, const AuditOptions& options) {
    std::set<std::string> accepted;
    if (!options.baseline.empty()) accepted = TRY(readAuditBaseline(options.baseline)).keys();
    if (!options.out.empty()) {
        if (auto why = whyNotOwnable(options.out)) return failure(*why);
        TRY(prepareOwnedFolder(options.out));
    }
    const auto audited = TRY(auditEverything(tool, options));

    std::ostringstream text;
    nlohmann::json surfaces = nlohmann::json::array(), fresh = nlohmann::json::array();
    size_t total = 0;
    for (const auto& s : audited) {
        text << s.name << "\n";
        if (s.picture.memory) text << "  memory: " << describeMemory(*s.picture.memory) << "\n";
        for (size_t i = 0; i < s.elements.size(); ++i)
            text << "  " << i + 1 << ". " << s.elements[i].spoken() << "  " << CoreGraphics::frameJSON(s.elements[i].frame).dump() << "\n";
        const nlohmann::json elements = spokenElements(nlohmann::json(s.elements));
        nlohmann::json findings = nlohmann::json::array();
        for (const auto& f : s.findings) {
            const bool isNew = !accepted.count(f.key());
            text << "  " << (isNew ? "NEW " : "    ") << f.line() << "\n";
            nlohmann::json j = f;
            j["new"] = isNew;
            findings.push_back(j);
            if (isNew) fresh.push_back(j);
            ++total;
        }
        surfaces.push_back({{"name", s.name}, {"surface", s.picture.surface}, {"variant", s.picture.variant}, {"language", s.picture.language},
                            {"screen", s.screen}, {"size", {{"width", s.picture.width}, {"height", s.picture.height}}}, {"elements", elements},
                            {"findings", findings}, {"memory", s.picture.memory ? nlohmann::json(*s.picture.memory) : nlohmann::json(nullptr)}});
    }
    if (!options.writeBaseline.empty()) {
        TRY(writeAuditBaseline(options.writeBaseline, audited));
        text << "wrote " << total << " findings as accepted into " << options.writeBaseline << "\n";
    }
    if (!options.out.empty()) {
        TRY(writeAuditReport(tool, options.out, audited, accepted));
        text << "report: " << (fs::path(options.out) / "index.html").string() << "\n";
    }
    text << total << " findings on " << audited.size() << " surfaces, " << fresh.size() << " not in the baseline\n";
    tool.print({{"surfaces", surfaces}, {"findings", total}, {"new", fresh},
                {"baseline", options.baseline.empty() ? nlohmann::json() : nlohmann::json(options.baseline)}},
               text.str());
    // Writing a baseline accepts what was found; otherwise a finding not accepted fails the run.
    tool.exitStatus = options.writeBaseline.empty() && !fresh.empty() ? 1 : 0;
    return {};
}


}  // namespace device
