#pragma once
// Draws the snapshots' surfaces on every core: one piece of work per surface (its extension run, its
// drawing in memory, its node list file and what the command does with it), handed back in the
// order the surfaces are listed, so progress notes and reports read the same on any number of cores.
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "OrderedWork.h"
#include "Surfaces.h"
#include "Tool.h"

namespace device {

// One recorded surface: "SCREEN/SLUG" names both its picture (.png) and its node list (.json).
struct Snapshot {
    std::string name;
    std::string surface, variant, language, screen;
};

// A surface drawn into memory (no pixels: its job found nothing to draw), its node list written.
struct DrawnSnapshot {
    Snapshot snapshot;
    Pixels pixels;
    nlohmann::json described;  // what its .json file holds
};

class SnapshotRun {
public:
    // Every surface on `screens` in every shipped language, the Home Screen in `appearances`, to be
    // drawn into `folder`; each screen's folder is made there.
    SnapshotRun(const Tool& tool, std::string folder, const std::vector<std::string>& screens, const std::vector<std::string>& appearances);

    // Draws every surface and runs `step` on it, on the thread that drew it: it writes the picture
    // (record) or compares it (verify). Returns each snapshot with its step's answer, in order; each
    // surface is noted as its turn comes. On a failure nothing after the failing surface is left in
    // the folder, nor anything `undo` removes for the surfaces that ran, as drawing them one after
    // the other would have left; then the failure is thrown.
    template <typename Answer>
    std::vector<std::pair<Snapshot, Answer>> draw(const std::function<Answer(const DrawnSnapshot&)>& step,
                                                  const std::function<void(const Snapshot&)>& undo = nullptr) const {
        std::vector<std::pair<Snapshot, Answer>> answers;
        runInOrder<std::pair<Snapshot, Answer>>(
            m_planned.size(), threads(),
            [&](std::size_t i) {
                const auto drawn = drawOne(i);
                return std::pair<Snapshot, Answer>(drawn.snapshot, step(drawn));
            },
            [&](std::size_t i, std::pair<Snapshot, Answer>& answer) {
                m_tool.note("  [" + std::to_string(i + 1) + "] " + answer.first.name);
                answers.push_back(std::move(answer));
            },
            [&](const OrderedWorkFailure& failure) { takeBack(failure, undo); });
        return answers;
    }

private:
    struct Planned {
        Snapshot snapshot;
        std::size_t tool;  // in m_tools: the phone on its screen, in its language
        std::size_t job;   // in m_jobs
    };
    static unsigned threads();
    DrawnSnapshot drawOne(std::size_t i) const;
    void takeBack(const OrderedWorkFailure& failure, const std::function<void(const Snapshot&)>& undo) const;

    const Tool& m_tool;
    std::string m_folder;
    ScratchPhone m_scratch;
    std::vector<Tool> m_tools;
    std::vector<SurfaceJob> m_jobs;
    std::vector<Planned> m_planned;
};

}  // namespace device
