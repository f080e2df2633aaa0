#pragma once
// Draws the snapshots' surfaces on every core: one piece of work per surface (its extension run, its
// drawing in memory, its node list file and what the command does with it), handed back in the
// order the surfaces are listed, so progress notes and reports read the same on any number of cores.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "drawing/Renderer.h"
#include "phone/ExtensionMemory.h"
#include "kit/OrderedWork.h"
#include "kit/SurfaceSelection.h"
#include "phone/Surfaces.h"
#include "phone/Tool.h"

namespace device {

// One recorded surface: "SCREEN/SLUG" names both its picture (.png) and its node list (.json).
struct Snapshot {
    std::string name;
    std::string surface, variant, language, screen;
};

// A surface drawn into memory (no pixels: its job found nothing to draw), its node list written;
// or why it could not be drawn (its extension hung, crashed or answered wrongly), with no file.
struct DrawnSnapshot {
    Snapshot snapshot;
    Pixels pixels;
    nlohmann::json described;  // what its .json file holds (its elements file is written too)
    std::string failure;       // not empty: nothing was drawn, for this reason
    std::optional<ExtensionMemory> memory;  // of the extension run that described it
    std::chrono::duration<double> took{};   // running its extension and drawing it
};

class SnapshotRun {
public:
    // Every surface on `screens` in every shipped language, the Home Screen in `appearances`, that
    // `selection` picks, to be drawn into `folder`; each screen's folder is made there. Every
    // extension runs on a scratch phone whose app group holds `settings` (key -> value), never on
    // the user's phone: a recording and its verify draw with the same settings.
    static Result<SnapshotRun> make(const Tool& tool, std::string folder, const std::vector<std::string>& screens,
                                    const std::vector<std::string>& appearances, const nlohmann::json& settings,
                                    const SurfaceSelection& selection = {});

    // The names of every surface on those screens and appearances, before the selection.
    const std::vector<std::string>& everyName() const { return m_everyName; }
    std::size_t size() const { return m_planned.size(); }

    // Draws every surface and runs `step` on it, on the thread that drew it: it writes the picture
    // (record) or compares it (verify). A surface that cannot be drawn reaches `step` with its
    // failure, and the run goes on. Returns each snapshot with its step's answer, in order; each
    // surface is noted as its turn comes. On a failure nothing after the failing surface is left in
    // the folder, nor anything `undo` removes for the surfaces that ran, as drawing them one after
    // the other would have left; then the failure is returned.
    template <typename Answer>
    Result<std::vector<std::pair<Snapshot, Answer>>> draw(const std::function<Result<Answer>(const DrawnSnapshot&)>& step,
                                                          const std::function<void(const Snapshot&)>& undo = nullptr) const {
        using Drawn = std::pair<Snapshot, Answer>;
        std::vector<Drawn> answers;
        TRY(runInOrder<Drawn>(
            m_planned.size(), threads(),
            [&](std::size_t i) -> Result<Drawn> {
                const auto started = std::chrono::steady_clock::now();
                auto drawn = drawOne(i);
                if (!drawn) drawn = failedDrawing(i, drawn.error().localizedDescription);
                drawn->took = std::chrono::steady_clock::now() - started;
                return Drawn(drawn->snapshot, TRY(step(*drawn)));
            },
            [&](std::size_t i, Drawn& answer) -> Result<void> {
                m_tool.progress(i + 1, m_planned.size(), answer.first.name);
                answers.push_back(std::move(answer));
                return {};
            },
            [&](const OrderedWorkFailure& failure) { takeBack(failure, undo); }, ExtensionMemoryScope::handedToWorkers()));
        return answers;
    }

private:
    struct Planned {
        Snapshot snapshot;
        std::size_t tool;  // in m_tools: the phone on its screen, in its language
        std::size_t job;   // in m_jobs
    };
    SnapshotRun(const Tool& tool, std::string folder, std::unique_ptr<ScratchPhone> scratch)
        : m_tool(tool), m_folder(std::move(folder)), m_scratch(std::move(scratch)) {}
    static unsigned threads();
    // The names of the surfaces this system version leaves out, on `screens` in `languages`:
    // still surfaces of the run, so that a pattern that picks only those is said to draw nothing here.
    Result<std::vector<std::string>> namesLeftOut(const Tool& tool, const std::vector<std::string>& screens, const std::vector<std::string>& appearances,
                                                  const std::vector<std::string>& languages, const std::vector<SurfaceJob>& jobs) const;
    Result<DrawnSnapshot> drawOne(std::size_t i) const;
    DrawnSnapshot failedDrawing(std::size_t i, const std::string& why) const;
    void takeBack(const OrderedWorkFailure& failure, const std::function<void(const Snapshot&)>& undo) const;

    const Tool& m_tool;
    std::string m_folder;
    std::unique_ptr<ScratchPhone> m_scratch;
    std::vector<Tool> m_tools;
    std::vector<SurfaceJob> m_jobs;
    std::vector<Planned> m_planned;
    std::vector<std::string> m_everyName;
};

}  // namespace device
