#include "kit/JSONFields.h"

#include <sys/stat.h>

#include <algorithm>

#include "Foundation/System.h"

namespace device::fields {

size_t nestingDepth(std::string_view text) {
    size_t depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

Result<json> readFile(const std::string& path, size_t maxBytes, size_t maxDepth) {
    struct stat info {};
    auto fd = TRY(Foundation::System::openRegularFileForReading(path, info, path));
    if (info.st_size < 0 || size_t(info.st_size) > maxBytes)
        return Error::withDescription(path + " is larger than " + std::to_string(maxBytes >> 20) + " MiB");
    const std::string text = TRY(Foundation::System::readAll(fd.get(), path));
    if (nestingDepth(text) > maxDepth) return Error::withDescription(path + " is nested more than " + std::to_string(maxDepth) + " deep");
    auto value = json::parse(text, nullptr, false);
    if (value.is_discarded()) return Error::withDescription(path + " is not JSON in UTF-8");
    return value;
}

}  // namespace device::fields
