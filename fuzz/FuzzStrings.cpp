// Strings files from anywhere: parse, look up every key, and use every value as a format.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Foundation/Strings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    auto table = Foundation::parseStringsFile(bytes);
    if (!table) return 0;
    for (const auto& [key, value] : *table) {
        (void)table->count(key);
        (void)Foundation::formatString(value, {});
        (void)Foundation::formatString(value, {key});
        (void)Foundation::formatString(value, {key, value});
    }
    return 0;
}
