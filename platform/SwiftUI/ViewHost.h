#pragma once
// Hosts one installed view full screen: keeps its state, lays it out, runs its appear and disappear
// actions and appearance tasks, and delivers taps to the topmost tap target under the finger.
#include <memory>
#include <optional>

#include "SwiftUI/State.h"
#include "SwiftUI/View.h"
#include "dispatch/DispatchQueue.h"

namespace SwiftUI {

// Runs `work` on the main thread, later, not tied to any view (a main-actor task).
inline void runDetachedOnMain(std::function<void()> work) { dispatch::DispatchQueue::main()->async(std::move(work)); }

template <typename Description>
class ViewHost {
public:
    ViewHost(Description description, CGSize size) : m_description(std::move(description)), m_size(size) {}

    // The description with this installation's state bound into it.
    Description bound() {
        Description copy = m_description;
        m_state.beginBinding();
        copy.bindState(m_state);
        return copy;
    }
    LayoutOutput layout() { return layoutRoot(View(bound()), m_size, EnvironmentValues{}); }

    void appear() {
        auto out = layout();
        for (const auto& action : out.appearActions) action();
        // Each coming on screen starts the appearance tasks anew; leaving cancels them.
        m_taskGeneration = std::make_shared<bool>(true);
        for (const auto& task : out.appearanceTasks) {
            std::weak_ptr<bool> live = m_taskGeneration;
            dispatch::DispatchQueue::main()->async([live, action = task.action] {
                auto running = live.lock();
                if (running && *running) action();
            });
        }
        m_onScreen = true;
    }
    void disappear() {
        auto out = layout();
        if (m_taskGeneration) *m_taskGeneration = false;
        for (const auto& action : out.disappearActions) action();
        m_onScreen = false;
    }
    // False when nothing takes taps at that point.
    bool tap(CGPoint point) {
        auto out = layout();
        for (auto it = out.tapTargets.rbegin(); it != out.tapTargets.rend(); ++it) {
            if (it->frame.contains(point)) {
                it->action();
                return true;
            }
        }
        return false;
    }
    bool isOnScreen() const { return m_onScreen; }
    CGSize size() const { return m_size; }

private:
    Description m_description;
    CGSize m_size;
    StateStore m_state;
    std::shared_ptr<bool> m_taskGeneration;
    bool m_onScreen = false;
};

}  // namespace SwiftUI
