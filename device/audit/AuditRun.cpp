// An audit run: draws every surface as the snapshots do, asks the checks, and prints what
// VoiceOver visits and what was found, as text, JSON and a report folder.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>

#include "audit/Audit.h"
#include "audit/Baseline.h"
#include "phone/JUnitReport.h"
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
    for (const auto& line : surfacesLeftOut(tool)) tool.note(line);
    // Every surface by name first, so that --only and the shard choose from the whole set.
    struct Planned {
        Tool tool;
        SurfaceJob job;
        std::string screen, name;
    };
    std::vector<Planned> planned;
    std::vector<std::string> names;
    for (const auto& screen : options.screens) {
        Tool onScreen = tool;
        onScreen.context.screenText = screen;
        Foundation::ScreenSize::parse(screen, onScreen.context.screen);
        const auto jobs = TRY(phoneSurfaces(onScreen, *scratch, options.appearances));
        for (const auto& language : languages) {
            Tool t = onScreen;
            t.context.language = language;
            for (const auto& job : jobs) {
                planned.push_back({t, job, screen, screen + "/" + surfaceSlug(job.surface, job.variant, language)});
                names.push_back(planned.back().name);
            }
        }
    }
    auto chosen = options.selection.select(names);
    if (!chosen) {
        tool.failureStatus = 2;  // a pattern that matches no surface is a mistake in the command line
        return chosen.error();
    }
    const std::set<std::string> keep(chosen->begin(), chosen->end());
    for (const auto& p : planned) {
        if (!keep.count(p.name)) continue;
        audited.push_back(TRY(auditJob(p.tool, p.job, p.screen)));
        tool.progress(audited.size(), keep.size(), audited.back().name);
    }
    tool.endProgress();
    return audited;
}

// One test case per surface, failed by the findings not accepted, each on its line; the report's
// picture of the surface named by its path inside --out.
Result<void> writeAuditJUnit(const AuditOptions& options, const std::vector<AuditedSurface>& audited, const std::set<std::string>& accepted) {
    std::vector<JUnitCase> cases;
    for (const auto& s : audited) {
        JUnitCase c{s.screen, s.name.substr(s.screen.size() + 1), std::nullopt, "", std::nullopt};
        std::vector<std::string> fresh;
        for (const auto& f : s.findings)
            if (!accepted.count(f.key())) fresh.push_back(f.line());
        if (!fresh.empty()) {
            c.failure = std::to_string(fresh.size()) + (fresh.size() == 1 ? " finding" : " findings") + " not in the baseline: " + fresh.front();
            for (const auto& line : fresh) c.failureText += line + "\n";
            if (!options.out.empty()) c.failureText += "picture: " + s.name + ".png (in the report, " + options.out + ")\n";
        }
        cases.push_back(std::move(c));
    }
    return writeJUnit(options.junit, "quorvel audit", cases);
}

}  // namespace

Result<void> runAudit(Tool& tool, const AuditOptions& options) {
    std::set<std::string> accepted;
    if (!options.baseline.empty()) accepted = TRY(readAuditBaseline(options.baseline)).keys();
    // The report folder is resolved once: the folder checked is the folder written.
    const std::string out = options.out.empty() ? std::string() : resolvedFolder(options.out);
    if (!out.empty()) {
        if (auto why = whyNotOwnable(out)) return failure(*why);
        TRY(prepareOwnedFolder(out));
    }
    const auto audited = TRY(auditEverything(tool, options));

    std::ostringstream text;
    nlohmann::json surfaces = nlohmann::json::array(), fresh = nlohmann::json::array();
    size_t total = 0;
    for (const auto& s : audited) {
        const bool anyNew = std::any_of(s.findings.begin(), s.findings.end(), [&](const AuditFinding& f) { return !accepted.count(f.key()); });
        if (!tool.quiet || anyNew) text << s.name << "\n";
        for (size_t i = 0; i < s.elements.size() && !tool.quiet; ++i)
            text << "  " << i + 1 << ". " << s.elements[i].spoken() << "  " << CoreGraphics::frameJSON(s.elements[i].frame).dump() << "\n";
        const nlohmann::json elements = spokenElements(nlohmann::json(s.elements));
        nlohmann::json findings = nlohmann::json::array();
        for (const auto& f : s.findings) {
            const bool isNew = !accepted.count(f.key());
            if (!tool.quiet || isNew) text << "  " << (isNew ? tool.colour("NEW ", 31) : "    ") << f.line() << "\n";
            nlohmann::json j = f;
            j["new"] = isNew;
            findings.push_back(j);
            if (isNew) fresh.push_back(j);
            ++total;
        }
        surfaces.push_back({{"name", s.name}, {"surface", s.picture.surface}, {"variant", s.picture.variant}, {"language", s.picture.language},
                            {"screen", s.screen}, {"size", {{"width", s.picture.width}, {"height", s.picture.height}}}, {"elements", elements},
                            {"findings", findings}});
    }
    if (!options.writeBaseline.empty()) {
        TRY(writeAuditBaseline(options.writeBaseline, audited));
        text << "wrote " << total << " findings as accepted into " << options.writeBaseline << "\n";
    }
    if (!options.out.empty()) {
        TRY(writeAuditReport(tool, out, audited, accepted));
        text << "report: " << (fs::path(options.out) / "index.html").string() << "\n";
    }
    text << total << " findings on " << audited.size() << " surfaces, " << fresh.size() << " not in the baseline\n";
    tool.print({{"surfaces", surfaces}, {"findings", total}, {"new", fresh},
                {"baseline", options.baseline.empty() ? nlohmann::json() : nlohmann::json(options.baseline)}},
               text.str());
    if (!options.junit.empty()) TRY(writeAuditJUnit(options, audited, accepted));
    TRY(acknowledgeShard(options.selection));
    // Writing a baseline accepts what was found; otherwise a finding not accepted fails the run.
    tool.exitStatus = options.writeBaseline.empty() && !fresh.empty() ? 1 : 0;
    return {};
}


}  // namespace device
