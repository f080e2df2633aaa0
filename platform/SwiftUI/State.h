#pragma once
// View state: storage that the view host keeps for an installed view. Its initial value is made
// once, when the view is first installed, and every copy of the view description made while it is
// installed shares the same storage. A view lists its state in `bindState(StateStore&)`:
//
//   struct Counter {
//       State<int> count{[] { return 0; }};
//       void bindState(StateStore& store) { store.bind(count); }
//   };
#include <functional>
#include <memory>
#include <vector>

#include "Foundation/Result.h"

namespace SwiftUI {

template <typename T>
class State {
public:
    explicit State(std::function<T()> initial) : m_initial(std::move(initial)) {}
    explicit State(T initial) : m_initial([initial] { return initial; }) {}

    T& get() const { VERIFY(m_storage); return *m_storage; }
    void set(T value) const { get() = std::move(value); }
    bool isBound() const { return bool(m_storage); }
    // For closures that outlive the call: they hold the storage weakly.
    std::weak_ptr<T> weakStorage() const { return m_storage; }

private:
    friend class StateStore;
    std::function<T()> m_initial;
    std::shared_ptr<T> m_storage;
};

class StateStore {
public:
    void beginBinding() { m_cursor = 0; }
    template <typename T>
    void bind(State<T>& state) {
        if (m_cursor == m_slots.size()) m_slots.push_back(std::make_shared<T>(state.m_initial()));
        state.m_storage = std::static_pointer_cast<T>(m_slots[m_cursor++]);
    }
    size_t slotCount() const { return m_slots.size(); }
    void clear() { m_slots.clear(); }

private:
    std::vector<std::shared_ptr<void>> m_slots;
    size_t m_cursor = 0;
};

}  // namespace SwiftUI
