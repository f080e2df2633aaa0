#include "snapshot/SnapshotRunner.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <thread>

#include "Foundation/System.h"
#include "snapshot/SnapshotElements.h"
#include "drawing/Pictures.h"
#include "kit/PlistJSON.h"
#include "kit/TextFile.h"

namespace device {

namespace fs = std::filesystem;

Result<SnapshotRun> SnapshotRun::make(const Tool& tool, std::string folder, const std::vector<std::string>& screens,
                                      const std::vector<std::string>& appearances, const nlohmann::json& settings,
                                      const SurfaceSelection& selection) {
    // Pictures of a few megabytes come and go with every surface. Kept in the heap instead of being
    // mapped and unmapped each time, their memory is not faulted in and cleared again page by page.
    // A refusal only costs that speed.
    (void)Foundation::System::setAllocatorThresholds(64 << 20, 256 << 20);
    SnapshotRun run(tool, std::move(folder), TRY(ScratchPhone::make()));
    if (auto stored = writeAppGroupSettings(run.m_scratch->deviceDirectory, settings); !stored)
        return failure("cannot give the scratch phone the recorded settings: " + stored.error().localizedDescription);
    const auto languages = shippedLanguages(tool);
    std::optional<std::vector<SurfaceJob>> listed;
    for (const auto& screen : screens) {
        Tool onScreen = tool;
        onScreen.context.deviceDirectory = run.m_scratch->deviceDirectory;
        onScreen.context.screenText = screen;
        Foundation::ScreenSize::parse(screen, onScreen.context.screen);
        // The surfaces are the same on every screen (each job reads its screen from the tool it
        // is called with): the extensions are asked once, not once a screen.
        if (!listed) listed = TRY(phoneSurfaces(onScreen, *run.m_scratch, appearances));
        const auto& jobs = *listed;
        std::error_code ec;
        fs::create_directories(fs::path(run.m_folder) / screen, ec);
        if (ec) return failure("cannot make " + (fs::path(run.m_folder) / screen).string() + ": " + ec.message());
        for (const auto& language : languages) {
            run.m_tools.push_back(onScreen);
            run.m_tools.back().context.language = language;
            for (size_t j = 0; j < jobs.size(); ++j) {
                const auto& job = jobs[j];
                run.m_planned.push_back({{screen + "/" + surfaceSlug(job.surface, job.variant, language), job.surface, job.variant, language, screen},
                                         run.m_tools.size() - 1, run.m_jobs.size() + j});
            }
        }
        run.m_jobs.insert(run.m_jobs.end(), jobs.begin(), jobs.end());
    }
    for (const auto& planned : run.m_planned) run.m_everyName.push_back(planned.snapshot.name);
    // The surfaces this system version leaves out are still surfaces of the run: a pattern that
    // picks only those is no mistake, and is said to pick nothing drawn here.
    std::vector<std::string> patternsLeftOut;
    const auto leftOut = TRY(run.namesLeftOut(tool, screens, appearances, languages, listed ? *listed : std::vector<SurfaceJob>()));
    auto chosen = selection.select(run.m_everyName, leftOut, &patternsLeftOut);
    if (!chosen) {
        tool.failureStatus = 2;  // a pattern that matches no surface is a mistake in the command line
        return chosen.error();
    }
    for (const auto& pattern : patternsLeftOut)
        tool.note("--only " + pattern + " matches only surfaces left out on iOS " + tool.context.osVersion + "; none of them is drawn");
    const std::set<std::string> keep(chosen->begin(), chosen->end());
    std::erase_if(run.m_planned, [&](const Planned& planned) { return !keep.count(planned.snapshot.name); });
    return run;
}

Result<std::vector<std::string>> SnapshotRun::namesLeftOut(const Tool& tool, const std::vector<std::string>& screens,
                                                           const std::vector<std::string>& appearances, const std::vector<std::string>& languages,
                                                           const std::vector<SurfaceJob>& jobs) const {
    std::vector<std::string> leftOut;
    // Every surface the tool knows is listed on the newest system version; those missing here are
    // left out by this one, whichever extension leaves them out.
    Tool newest = tool;
    newest.context.osVersion = DeviceContext().osVersion;
    newest.context.deviceDirectory = m_scratch->deviceDirectory;
    if (Foundation::OperatingSystemVersion::parse(tool.context.osVersion).isAtLeast(Foundation::OperatingSystemVersion::parse(newest.context.osVersion)))
        return leftOut;
    if (!screens.empty()) {
        newest.context.screenText = screens.front();
        Foundation::ScreenSize::parse(screens.front(), newest.context.screen);
    }
    std::set<std::pair<std::string, std::string>> here;
    for (const auto& job : jobs) here.emplace(job.surface, job.variant);
    std::vector<std::pair<std::string, std::string>> missing;
    for (const auto& job : TRY(phoneSurfaces(newest, *m_scratch, appearances)))
        if (!here.count({job.surface, job.variant})) missing.emplace_back(job.surface, job.variant);
    for (const auto& screen : screens)
        for (const auto& language : languages)
            for (const auto& [surface, variant] : missing) leftOut.push_back(screen + "/" + surfaceSlug(surface, variant, language));
    return leftOut;
}

// Each surface waits mostly for its extension's process, then draws on this one: a thread per core
// keeps both busy.
unsigned SnapshotRun::threads() { return Foundation::System::usableCores(); }

Result<DrawnSnapshot> SnapshotRun::drawOne(size_t i) const {
    const auto& planned = m_planned[i];
    const Tool& tool = m_tools[planned.tool];
    DrawnSnapshot drawn{planned.snapshot, {}, nullptr};
    const auto& s = drawn.snapshot;
    SurfacePicture picture;
    picture.file = (fs::path(m_folder) / (s.name + ".png")).string();
    TRY(m_jobs[planned.job].describe(tool, picture));
    drawn.memory = picture.memory;
    if (!picture.extension.empty())
        drawn.pixels = TRY(renderPixels(CoreGraphics::nodesFromJSON(picture.nodes), {picture.width, picture.height},
                                        pictureOptions(tool, picture)));
    drawn.described = {{"surface", s.surface}, {"variant", s.variant}, {"language", s.language}, {"screen", s.screen},
                       {"size", {{"width", picture.width}, {"height", picture.height}}}, {"nodes", picture.nodes}};
    TRY(writeTextFile((fs::path(m_folder) / (s.name + ".json")).string(), drawn.described.dump(1) + "\n"));
    TRY(writeElementsFile(fs::path(m_folder) / (s.name + kElementsSuffix), picture.elements));
    return drawn;
}

DrawnSnapshot SnapshotRun::failedDrawing(size_t i, const std::string& why) const {
    std::error_code ec;  // a file of it written before the failure is no longer its own
    for (const char* suffix : {".png", ".json", kElementsSuffix}) fs::remove(fs::path(m_folder) / (m_planned[i].snapshot.name + suffix), ec);
    return {m_planned[i].snapshot, {}, nullptr, why.empty() ? std::string("it could not be drawn") : why};
}

void SnapshotRun::takeBack(const OrderedWorkFailure& failure, const std::function<void(const Snapshot&)>& undo) const {
    std::error_code ec;  // what cannot be removed stays; the failure being returned is the one to tell
    for (size_t i = 0; i < failure.started; ++i) {
        const auto& s = m_planned[i].snapshot;
        if (undo) undo(s);
        if (i < failure.failed) continue;
        for (const char* suffix : {".png", ".json", kElementsSuffix}) fs::remove(fs::path(m_folder) / (s.name + suffix), ec);
    }
}

}  // namespace device
