#include "kit/SurfaceSelection.h"

#include <fcntl.h>
#include <fnmatch.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "Foundation/System.h"

namespace device {

namespace {

Foundation::Error wrong(const std::string& text) { return Foundation::Error::withDescription(text); }

std::optional<std::size_t> wholeNumber(const std::string& text) {
    std::size_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

bool SurfaceSelection::matchesOnly(const std::string& name) const {
    if (only.empty()) return true;
    return std::any_of(only.begin(), only.end(), [&](const std::string& pattern) { return fnmatch(pattern.c_str(), name.c_str(), 0) == 0; });
}

Foundation::Result<std::vector<std::string>> SurfaceSelection::select(const std::vector<std::string>& every, const std::vector<std::string>& leftOut,
                                                                      std::vector<std::string>* patternsLeftOut) const {
    std::vector<std::string> names = every;
    if (within) std::erase_if(names, [&](const std::string& name) { return std::find(within->begin(), within->end(), name) == within->end(); });
    const auto matchesOne = [](const std::string& pattern, const std::vector<std::string>& list) {
        return std::any_of(list.begin(), list.end(), [&](const std::string& name) { return fnmatch(pattern.c_str(), name.c_str(), 0) == 0; });
    };
    for (const auto& pattern : only) {
        if (matchesOne(pattern, names)) continue;
        if (matchesOne(pattern, leftOut)) {
            if (patternsLeftOut) patternsLeftOut->push_back(pattern);
            continue;
        }
        return wrong("--only " + pattern + " matches no surface (names look like " + (names.empty() ? std::string("390x844/control-…-en") : names.front()) + ")");
    }
    std::vector<std::string> matched;
    for (const auto& name : names)
        if (matchesOnly(name)) matched.push_back(name);
    if (!shard || shard->total <= 1) return matched;
    std::vector<std::string> sorted = matched;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    std::vector<std::string> mine;
    for (const auto& name : matched) {
        const auto at = std::size_t(std::lower_bound(sorted.begin(), sorted.end(), name) - sorted.begin());
        if (at % shard->total == shard->index) mine.push_back(name);
    }
    return mine;
}

Foundation::Result<Shard> parseShard(const std::string& text) {
    const auto slash = text.find('/');
    const auto k = slash == std::string::npos ? std::nullopt : wholeNumber(text.substr(0, slash));
    const auto n = slash == std::string::npos ? std::nullopt : wholeNumber(text.substr(slash + 1));
    if (!k || !n) return wrong("expected K/N, the K-th of N shards, e.g. 2/4; got " + text);
    if (*n < 1 || *k < 1 || *k > *n) return wrong("shard " + text + " is not one of its shards: K runs from 1 to N");
    return Shard{*k - 1, *n};
}

Foundation::Result<SurfaceSelection> selectionFromEnvironment() {
    SurfaceSelection selection;
    for (const auto& [totalName, indexName] : {std::pair{"TEST_TOTAL_SHARDS", "TEST_SHARD_INDEX"}, std::pair{"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX"}}) {
        const auto total = environment(totalName), index = environment(indexName);
        if (!total && !index) continue;
        if (!total || !index) return wrong(std::string(total ? indexName : totalName) + " is not set, though " + (total ? totalName : indexName) + " is");
        const auto n = wholeNumber(*total), i = wholeNumber(*index);
        if (!n || *n < 1) return wrong(std::string(totalName) + "=" + *total + " is not a number of shards");
        if (!i || *i >= *n) return wrong(std::string(indexName) + "=" + *index + " is not a shard of " + *total + " (counted from 0)");
        selection.shard = Shard{*i, *n};
        selection.shardStatusFile = environment("TEST_SHARD_STATUS_FILE").value_or("");
        break;
    }
    return selection;
}

Foundation::Result<SurfaceSelection> makeSelection(const std::string& only, const std::string& shard) {
    SurfaceSelection selection;
    // The status file says the shards are honoured: touched at once, so that a run that fails
    // later still says so.
    if (shard.empty()) {
        selection = TRY(selectionFromEnvironment());
        TRY(acknowledgeShard(selection));
    } else selection.shard = TRY(parseShard(shard));
    for (size_t start = 0; start <= only.size();) {  // comma-separated, empty items left out
        const size_t comma = std::min(only.find(',', start), only.size());
        if (comma > start) selection.only.push_back(only.substr(start, comma - start));
        start = comma + 1;
    }
    return selection;
}

Foundation::Result<void> acknowledgeShard(const SurfaceSelection& selection) {
    if (selection.shardStatusFile.empty()) return {};
    // Opened (made when missing) and closed again at once: touched, nothing written.
    const auto touched =
        Foundation::System::open(selection.shardStatusFile, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
    if (!touched)
        return wrong("cannot touch TEST_SHARD_STATUS_FILE " + selection.shardStatusFile + ": " + std::strerror(touched.error().posixCode));
    return {};
}

}  // namespace device
