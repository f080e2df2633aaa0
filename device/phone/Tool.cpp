#include "phone/Tool.h"

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <vector>

#include "phone/ExtensionMemory.h"

namespace device {

void Tool::print(const nlohmann::json& json, const std::string& text) const {
    // Each answer says how much memory the extensions behind it took, beside their limits.
    const auto* scope = ExtensionMemoryScope::current();
    const auto memory = scope ? scope->peaks() : std::vector<ExtensionMemory>();
    if (context.json) {
        if (memory.empty() || !json.is_object()) {
            std::cout << json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
            return;
        }
        auto withMemory = json;
        withMemory["memory"] = memory;
        std::cout << withMemory.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
        return;
    }
    std::cout << text;
    if (!memory.empty() && !text.empty() && text.back() != '\n') std::cout << '\n';
    for (const auto& run : memory) std::cout << "memory: " << describeMemory(run) << '\n';
    std::cout << std::flush;
}

void Tool::note(const std::string& text) const {
    if (quiet) return;
    if (!context.json) std::cout << text << std::endl;
    else std::cerr << text << std::endl;
}

void Tool::progress(std::size_t done, std::size_t total, const std::string& name) const {
    if (quiet || !::isatty(STDERR_FILENO)) return;
    std::cerr << "\r\033[K[" << done << "/" << total << "] " << name << std::flush;
}

void Tool::endProgress() const {
    if (quiet || !::isatty(STDERR_FILENO)) return;
    std::cerr << "\r\033[K" << std::flush;
}

std::string Tool::colour(const std::string& text, int code) const {
    const char* noColour = std::getenv("NO_COLOR");
    if (context.json || (noColour && *noColour) || !::isatty(STDOUT_FILENO)) return text;
    return "\033[" + std::to_string(code) + "m" + text + "\033[0m";
}

}  // namespace device
