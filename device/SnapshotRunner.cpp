#include "SnapshotRunner.h"

#include <malloc.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

namespace device {

namespace fs = std::filesystem;

SnapshotRun::SnapshotRun(const Tool& tool, std::string folder, const std::vector<std::string>& screens, const std::vector<std::string>& appearances)
    : m_tool(tool), m_folder(std::move(folder)) {
    // Pictures of a few megabytes come and go with every surface. Kept in the heap instead of being
    // mapped and unmapped each time, their memory is not faulted in and cleared again page by page.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    const auto languages = shippedLanguages(tool);
    for (const auto& screen : screens) {
        Tool onScreen = tool;
        onScreen.context.screenText = screen;
        Foundation::ScreenSize::parse(screen, onScreen.context.screen);
        const auto jobs = phoneSurfaces(onScreen, m_scratch, appearances);
        fs::create_directories(fs::path(m_folder) / screen);
        for (const auto& language : languages) {
            m_tools.push_back(onScreen);
            m_tools.back().context.language = language;
            for (size_t j = 0; j < jobs.size(); ++j) {
                const auto& job = jobs[j];
                m_planned.push_back({{screen + "/" + surfaceSlug(job.surface, job.variant, language), job.surface, job.variant, language, screen},
                                     m_tools.size() - 1, m_jobs.size() + j});
            }
        }
        m_jobs.insert(m_jobs.end(), jobs.begin(), jobs.end());
    }
}

// Each surface waits mostly for its extension's process, then draws on this one: a thread per core
// keeps both busy.
unsigned SnapshotRun::threads() { return std::max(1u, std::thread::hardware_concurrency()); }

DrawnSnapshot SnapshotRun::drawOne(size_t i) const {
    const auto& planned = m_planned[i];
    const Tool& tool = m_tools[planned.tool];
    DrawnSnapshot drawn{planned.snapshot, {}, nullptr};
    const auto& s = drawn.snapshot;
    SurfacePicture picture;
    picture.file = (fs::path(m_folder) / (s.name + ".png")).string();
    m_jobs[planned.job].describe(tool, picture);
    if (!picture.extension.empty()) {
        auto pixels = renderPixels(CoreGraphics::nodesFromJSON(picture.nodes), {picture.width, picture.height},
                                   pictureOptions(tool, picture.extension, picture.mode, picture.wallpaper));
        if (!pixels) throw ToolError(pixels.error().localizedDescription);
        drawn.pixels = std::move(*pixels);
    }
    drawn.described = {{"surface", s.surface}, {"variant", s.variant}, {"language", s.language}, {"screen", s.screen},
                       {"size", {{"width", picture.width}, {"height", picture.height}}}, {"nodes", picture.nodes}};
    std::ofstream(fs::path(m_folder) / (s.name + ".json")) << drawn.described.dump(1) << "\n";
    return drawn;
}

void SnapshotRun::takeBack(const OrderedWorkFailure& failure, const std::function<void(const Snapshot&)>& undo) const {
    std::error_code ec;  // what cannot be removed stays; the failure being thrown is the one to tell
    for (size_t i = 0; i < failure.started; ++i) {
        const auto& s = m_planned[i].snapshot;
        if (undo) undo(s);
        if (i < failure.failed) continue;
        for (const char* suffix : {".png", ".json"}) fs::remove(fs::path(m_folder) / (s.name + suffix), ec);
    }
}

}  // namespace device
