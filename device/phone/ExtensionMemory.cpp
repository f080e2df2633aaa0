#include "phone/ExtensionMemory.h"
#include "kit/Words.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace device {

namespace {

thread_local ExtensionMemoryScope* t_innermost = nullptr;

double mebibytes(uint64_t bytes) { return std::round(double(bytes) / double(1 << 20) * 10) / 10; }

}  // namespace

void to_json(nlohmann::json& j, const ExtensionMemory& memory) {
    j = {{"extension", memory.extension}, {"peakMB", mebibytes(memory.peakBytes)}, {"limitMB", nullptr}};
    if (memory.limitBytes) j["limitMB"] = mebibytes(*memory.limitBytes);
}

std::string megabytesText(uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", mebibytes(bytes));
    return text;
}

std::string megabytesAboveText(uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", std::ceil(double(bytes) / double(1 << 20) * 10) / 10);
    return text;
}

std::string describeMemory(const ExtensionMemory& memory) {
    return memory.extension + ": peak " + memoryText(memory.peakBytes) +
           (memory.limitBytes ? " of its " + megabytesText(*memory.limitBytes) + " MB limit" : std::string(" (no limit)"));
}

ExtensionMemoryScope::ExtensionMemoryScope() : m_outer(t_innermost) { t_innermost = this; }

ExtensionMemoryScope::~ExtensionMemoryScope() { t_innermost = m_outer; }

ExtensionMemoryScope::Adopt::Adopt(ExtensionMemoryScope* scope) : m_before(t_innermost) { t_innermost = scope; }

ExtensionMemoryScope::Adopt::~Adopt() { t_innermost = m_before; }

std::function<void(const std::function<void()>&)> ExtensionMemoryScope::handedToWorkers() {
    return [scope = t_innermost](const std::function<void()>& loop) {
        const Adopt memory(scope);
        loop();
    };
}

std::vector<ExtensionMemory> ExtensionMemoryScope::peaks() const {
    std::lock_guard lock(m_mutex);
    std::vector<ExtensionMemory> peaks;
    for (const auto& run : m_runs) {
        auto same = std::find_if(peaks.begin(), peaks.end(), [&](const auto& p) { return p.extension == run.extension; });
        if (same == peaks.end()) peaks.push_back(run);
        else if (run.peakBytes > same->peakBytes) *same = run;
    }
    return peaks;
}

std::optional<ExtensionMemory> ExtensionMemoryScope::largest() const {
    std::lock_guard lock(m_mutex);
    const ExtensionMemory* largest = nullptr;
    for (const auto& run : m_runs)
        if (!largest || run.peakBytes > largest->peakBytes) largest = &run;
    return largest ? std::optional<ExtensionMemory>(*largest) : std::nullopt;
}

ExtensionMemoryScope* ExtensionMemoryScope::current() { return t_innermost; }

void ExtensionMemoryScope::record(const ExtensionMemory& run) {
    for (auto* scope = t_innermost; scope; scope = scope->m_outer) {
        std::lock_guard lock(scope->m_mutex);
        scope->m_runs.push_back(run);
    }
}

}  // namespace device
