// An audit run: draws every surface as the snapshots do, asks the checks, and prints what
// VoiceOver visits and what was found, as text, JSON and a report folder.
#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "audit/Audit.h"
#include "audit/Baseline.h"
#include "Foundation/System.h"
#include "kit/JUnitReport.h"
#include "kit/OwnedFolder.h"
#include "kit/PlistJSON.h"
#include "phone/Tool.h"
#include "drawing/Pictures.h"
#include "kit/Words.h"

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

    // Control Center draws the control itself, from the title and symbol the extension gives.
    audited.drawnBySystem = job.surface == "control";
    AuditSurface surface{audited.name, {picture.width, picture.height}, CoreGraphics::nodesFromJSON(picture.nodes), audited.elements, std::nullopt};
    surface.language = picture.language;
    surface.drawnBySystem = audited.drawnBySystem;
    for (const auto& region : picture.taps)
        if (region.tap.ignoredLink) surface.ignoredLinks.push_back({region.frame, *region.tap.ignoredLink, region.tap.rule});
    surface.largestTextNodes = TRY(largestTextNodes(tool, job, surface.nodes));
    RenderOptions shown = pictureOptions(tool, picture);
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

Result<std::vector<AuditedSurface>> auditEverything(Tool& tool, const AuditOptions& options) {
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
        const auto started = std::chrono::steady_clock::now();
        audited.push_back(TRY(auditJob(p.tool, p.job, p.screen)));
        audited.back().seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        tool.progress(audited.size(), keep.size(), audited.back().name);
    }
    tool.endProgress();
    return audited;
}

// One test case per surface, failed by the findings not accepted, each on its line; the report's
// picture of the surface named by its path inside --out.
Result<void> writeAuditJUnit(const AuditOptions& options, const std::vector<AuditedSurface>& audited, const AuditVerdicts& verdicts) {
    std::vector<JUnitCase> cases;
    for (const auto& s : audited) {
        JUnitCase c{s.screen, s.name.substr(s.screen.size() + 1), std::nullopt, "", std::nullopt, s.seconds};
        std::vector<std::string> fresh;
        for (const auto& f : s.findings)
            if (verdicts.isNew(f)) fresh.push_back(f.line());
        if (!fresh.empty()) {
            c.failure = counted(long(fresh.size()), "finding") + " not in the baseline: " + fresh.front();
            for (const auto& line : fresh) c.failureText += line + "\n";
            if (!options.out.empty()) c.failureText += "picture: " + s.name + ".png (in the report, " + options.out + ")\n";
        }
        cases.push_back(std::move(c));
    }
    return writeJUnit(options.junit, "quorvel audit", cases);
}

}  // namespace

namespace {

// What a person reads: the new findings and a summary by check and surface; with --verbose every
// surface's elements and every finding as well.
std::string describeRun(const std::vector<AuditedSurface>& audited, const AuditVerdicts& verdicts, const std::vector<BaselineEntry>& stale,
                        bool verbose) {
    std::ostringstream text;
    std::map<std::string, std::pair<size_t, size_t>> byCheck;  // check -> all, new
    std::vector<std::string> surfacesWithNew;
    for (const auto& s : audited) {
        if (verbose) {
            text << s.name << "\n";
            if (s.picture.memory) text << "  memory: " << describeMemory(*s.picture.memory) << "\n";
            for (size_t i = 0; i < s.elements.size(); ++i)
                text << "  " << i + 1 << ". " << s.elements[i].spoken(s.picture.language) << "  " << CoreGraphics::frameJSON(s.elements[i].frame).dump()
                     << "\n";
        }
        size_t fresh = 0;
        for (const auto& f : s.findings) {
            const bool isNew = verdicts.isNew(f);
            auto& count = byCheck[nlohmann::json(f.check).get<std::string>()];
            ++count.first;
            count.second += isNew ? 1 : 0;
            fresh += isNew ? 1 : 0;
            if (verbose || isNew) text << "  " << (isNew ? "NEW " : "    ") << f.line() << "\n";
        }
        if (fresh) surfacesWithNew.push_back("  " + s.name + ": " + counted(long(s.findings.size()), "finding") + ", " + std::to_string(fresh) + " new");
    }
    if (std::any_of(audited.begin(), audited.end(), [](const AuditedSurface& s) { return s.drawnBySystem; }))
        text << "Control Center draws the control from its title and symbol: the checks on drawn text leave it out\n";
    text << "by check:";
    if (byCheck.empty()) text << " nothing found";
    for (const auto& [check, count] : byCheck) text << " " << check << " " << count.first << " (" << count.second << " new)";
    text << "\n";
    if (!surfacesWithNew.empty()) text << "surfaces with new findings:\n";
    for (const auto& line : surfacesWithNew) text << line << "\n";
    if (!stale.empty())
        text << counted(static_cast<long long>(stale.size()), "baseline entry", "baseline entries") << " " << wordFor(static_cast<long long>(stale.size()), "matches", "match")
             << " nothing any more (--write-baseline drops them):\n";
    for (const auto& e : stale)
        text << "  STALE " << e.surface << "  " << nlohmann::json(e.check).get<std::string>() << "  \"" << e.element << "\": " << e.problem << "\n";
    return text.str();
}

}  // namespace

namespace {

AuditRanOn ranOnNow(const Tool& tool, const AuditOptions& options) {
    return {currentSettings(), options.screens, options.appearances, tool.context.osVersion, tool.context.language};
}

// Says first how this run differs from the one the baseline was written on; without
// --allow-other-settings that fails the run: its verdicts would be about another phone.
Result<void> checkRanAlike(const Tool& tool, const AuditOptions& options, const std::optional<AuditRanOn>& baseline, const std::string& path) {
    const auto now = ranOnNow(tool, options);
    const auto clauses = ranOtherwise(baseline, now);
    for (const auto& clause : clauses) (tool.context.json ? std::cerr : std::cout) << tool.colour(clause, 33) << std::endl;
    if (!ranOnAnotherPhone(baseline, now) || options.allowOtherSettings) return {};
    return failure("the baseline " + path + " was written on another phone (" + clauses.front() + (clauses.size() > 1 ? ", and more" : "") +
                   "); audit on the settings it was written on, write it again, or pass --allow-other-settings");
}

}  // namespace

Result<void> runAudit(Tool& tool, const AuditOptions& options) {
    AuditVerdicts verdicts;
    if (!options.baseline.empty()) {
        auto baseline = TRY(readAuditBaseline(options.baseline));
        TRY(checkRanAlike(tool, options, baseline.ranOn, options.baseline));
        verdicts = AuditVerdicts(std::move(baseline));
    }
    // The report folder is resolved once: the folder checked is the folder written.
    const std::string out = options.out.empty() ? std::string() : resolvedFolder(options.out);
    if (!out.empty()) {
        if (auto why = whyNotOwnable(out)) return failure(*why);
        TRY(prepareOwnedFolder(out));
    }
    // A baseline written over one written before keeps its entries for the surfaces this run does
    // not draw (other screens, appearances or shards): a narrower run accepts its own findings and
    // drops no one else's. A file there that is no baseline is left as it is.
    std::vector<BaselineEntry> keptFromBefore;
    if (std::error_code error; !options.writeBaseline.empty() && fs::exists(fs::symlink_status(options.writeBaseline, error)))
        keptFromBefore = TRY(readAuditBaseline(options.writeBaseline, "--write-baseline")).accepted;
    const auto audited = TRY(auditEverything(tool, options));
    std::set<std::string> auditedNames;
    for (const auto& s : audited) auditedNames.insert(s.name);
    // A baseline written now holds every finding: what follows is told against it.
    if (!options.writeBaseline.empty()) {
        AuditBaseline written;
        for (const auto& s : audited)
            for (const auto& f : s.findings) written.accepted.push_back({f.surface, f.check, f.element, f.problem, f.measured});
        verdicts = AuditVerdicts(std::move(written));
    }
    const auto stale = verdicts.stale(audited);

    nlohmann::json surfaces = nlohmann::json::array(), fresh = nlohmann::json::array(), staleJSON = nlohmann::json::array();
    size_t total = 0;
    for (const auto& s : audited) {
        nlohmann::json elements = nlohmann::json::array();
        for (const auto& e : s.elements) {
            nlohmann::json j = e;
            j["spoken"] = e.spoken(s.picture.language);
            elements.push_back(j);
        }
        nlohmann::json findings = nlohmann::json::array();
        for (const auto& f : s.findings) {
            nlohmann::json j = f;
            j["new"] = verdicts.isNew(f);
            findings.push_back(j);
            if (j["new"].get<bool>()) fresh.push_back(j);
            ++total;
        }
        surfaces.push_back({{"name", s.name}, {"surface", s.picture.surface}, {"variant", s.picture.variant}, {"language", s.picture.language},
                            {"screen", s.screen}, {"size", {{"width", s.picture.width}, {"height", s.picture.height}}}, {"elements", elements},
                            {"findings", findings}, {"drawnBySystem", s.drawnBySystem},
                            {"memory", s.picture.memory ? nlohmann::json(*s.picture.memory) : nlohmann::json(nullptr)}});
    }
    for (const auto& e : stale)
        staleJSON.push_back({{"surface", e.surface}, {"check", e.check}, {"element", e.element}, {"problem", e.problem}, {"measured", e.measured}});
    std::string text = describeRun(audited, verdicts, stale, options.verbose);
    if (!options.writeBaseline.empty()) {
        // Runs writing one baseline at once (shards) take turns under the lock of its folder, each
        // reading again what the others wrote meanwhile, so that none loses another's entries. A
        // folder that cannot be opened is left to the write, which says why.
        std::optional<Foundation::System::UniqueFd> held;
        const fs::path parent = fs::path(options.writeBaseline).parent_path();
        if (auto folder = Foundation::System::open(parent.empty() ? "." : parent.string(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
            TRY(Foundation::System::lockExclusively(folder->get(), parent.string()));
            held = std::move(*folder);
        }
        keptFromBefore.clear();
        AuditRanOn ranOn = ranOnNow(tool, options);
        if (std::error_code error; fs::exists(fs::symlink_status(options.writeBaseline, error))) {
            auto before = TRY(readAuditBaseline(options.writeBaseline, "--write-baseline"));
            keptFromBefore = std::move(before.accepted);
            std::erase_if(keptFromBefore, [&](const BaselineEntry& e) { return auditedNames.count(e.surface) > 0; });
            // The entries kept were found on the screens and appearances it lists: a narrower run adds its own.
            if (!keptFromBefore.empty() && before.ranOn) {
                const AuditRanOn alike{ranOn.settings, {}, {}, ranOn.os, ranOn.language};
                const auto differs = ranOtherwise(before.ranOn, alike);
                if (ranOnAnotherPhone(before.ranOn, alike) && !options.allowOtherSettings)
                    return failure("cannot keep the entries of " + options.writeBaseline + ": " + differs.front() +
                                   "; write it from a run of every surface, or pass --allow-other-settings");
                const auto addMissing = [](std::vector<std::string>& list, const std::vector<std::string>& more) {
                    for (const auto& item : more)
                        if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
                };
                addMissing(ranOn.screens, before.ranOn->screens);
                addMissing(ranOn.appearances, before.ranOn->appearances);
            }
        }
        TRY(writeAuditBaseline(options.writeBaseline, audited, ranOn, keptFromBefore));
        text += "wrote " + counted(long(total), "finding") + " as accepted into " + options.writeBaseline +
                (keptFromBefore.empty() ? "" : ", keeping its " + counted(long(keptFromBefore.size()), "entry", "entries") + " for surfaces not drawn in this run") + "\n";
    }
    if (!options.out.empty()) {
        TRY(writeAuditReport(tool, out, audited, verdicts));
        text += "report: " + (fs::path(options.out) / "index.html").string() + "\n";
    }
    text += counted(long(total), "finding") + " on " + counted(long(audited.size()), "surface") + ", " + std::to_string(fresh.size()) +
            " not in the baseline\n";
    tool.print({{"surfaces", surfaces}, {"findings", total}, {"new", fresh}, {"stale", staleJSON},
                {"baseline", !options.writeBaseline.empty() ? nlohmann::json(options.writeBaseline)
                             : options.baseline.empty()        ? nlohmann::json()
                                                               : nlohmann::json(options.baseline)}},
               text);
    if (!options.junit.empty()) TRY(writeAuditJUnit(options, audited, verdicts));
    TRY(acknowledgeShard(options.selection));
    // Writing a baseline accepts what was found; otherwise a finding not accepted fails the run.
    tool.exitStatus = options.writeBaseline.empty() && !fresh.empty() ? 1 : 0;
    return {};
}

}  // namespace device
