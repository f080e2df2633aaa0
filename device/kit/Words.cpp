#include "kit/Words.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace device {

namespace {

// How many single-character edits turn one word into the other.
size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace

std::optional<std::string> closestName(const std::string& given, const std::vector<std::string>& names) {
    std::optional<std::string> best;
    size_t bestDistance = std::max<size_t>(2, given.size() / 3) + 1;
    for (const auto& name : names) {
        size_t distance = editDistance(given, name);
        if (given.size() >= 3 && name.starts_with(given)) distance = std::min<size_t>(distance, 1);
        if (distance < bestDistance) {
            best = name;
            bestDistance = distance;
        }
    }
    return best;
}

std::string notOneOf(const std::string& given, const std::vector<std::string>& names, const std::string& what) {
    if (std::find(names.begin(), names.end(), given) != names.end()) return "";
    std::string every;
    for (const auto& name : names) every += (every.empty() ? "" : ", ") + name;
    const auto meant = closestName(given, names);
    return "'" + given + "' is not " + what + (meant ? "; did you mean '" + *meant + "'?" : "") + " (" + every + ")";
}

std::string wordFor(long long count, std::string_view one, std::string_view many) {
    if (count == 1) return std::string(one);
    return many.empty() ? std::string(one) + "s" : std::string(many);
}

std::string counted(long long count, std::string_view one, std::string_view many) { return std::to_string(count) + " " + wordFor(count, one, many); }

std::string memoryText(std::uint64_t bytes) {
    constexpr double kKilobyte = 1024, kMegabyte = 1024 * 1024;
    char text[32];
    // Rounded as shown: what would read "1024 kB" reads "1 MB".
    if (std::round(double(bytes) / kKilobyte) < 1024) {
        std::snprintf(text, sizeof text, "%.0f kB", std::round(double(bytes) / kKilobyte));
        return text;
    }
    std::snprintf(text, sizeof text, "%g MB", std::round(double(bytes) / kMegabyte * 10) / 10);
    return text;
}

}  // namespace device
