// The audit's baseline: the findings a team has accepted, committed beside its code.
#include "audit/Baseline.h"

#include <sys/stat.h>

#include <algorithm>
#include <string_view>

#include "Foundation/System.h"
#include "phone/JSONFields.h"

namespace device {

namespace {
// A baseline is a list of keys a team commits, some 250 bytes a finding: tens of thousands of
// findings fit, and a bigger file is no baseline. (Parsed, JSON takes many times its size.)
constexpr off_t kMaximumBaselineBytes = 8 << 20;
// {"accepted": [{...}]} nests three deep; a file nested far deeper is no baseline, and would cost
// memory for every level before its end showed it.
constexpr size_t kMaximumBaselineNesting = 8;

// How deeply arrays and objects nest in `text`, not counting brackets inside strings.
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

Foundation::Result<BaselineEntry> decodeEntry(const nlohmann::json& entry, const std::string& key) {
    if (!entry.is_object()) return fields::wrong(key, "expected an object");
    BaselineEntry accepted;
    const auto field = [&](const char* name) { return fields::required<std::string>(entry, name); };
    const auto named = [&](const Foundation::Error& e) { return fields::wrong(key, e.localizedDescription); };
    auto surface = field("surface"), check = field("check"), element = field("element"), problem = field("problem");
    for (const auto* read : {&surface, &check, &element, &problem})
        if (!*read) return named(read->error());
    accepted.surface = *surface;
    accepted.element = *element;
    accepted.problem = *problem;
    accepted.check = nlohmann::json(*check).get<AuditCheck>();
    if (nlohmann::json(accepted.check) != nlohmann::json(*check)) return fields::wrong(key + ".check", "unknown check \"" + *check + "\"");
    auto measured = fields::optional<std::string>(entry, "measured", "");
    if (!measured) return named(measured.error());
    accepted.measured = *measured;
    return accepted;
}

}  // namespace

Foundation::Result<AuditBaseline> readAuditBaseline(const std::string& path) {
    struct stat info {};
    auto fd = TRY(Foundation::System::openRegularFileForReading(path, info, "the baseline " + path));
    if (info.st_size > kMaximumBaselineBytes) return Foundation::Error::withDescription("the baseline " + path + " is larger than 8 MiB: not an audit baseline");
    const std::string bytes = TRY(Foundation::System::readAll(fd.get(), path));
    const auto refuse = [&](const std::string& why) {
        return Foundation::Error::withDescription("the baseline " + path + " is not an audit baseline (" + why + "); write one with quorvel audit --write-baseline");
    };
    if (nestingDepth(bytes) > kMaximumBaselineNesting) return refuse("nested more than " + std::to_string(kMaximumBaselineNesting) + " deep");
    const auto json = nlohmann::json::parse(bytes, nullptr, false);
    if (json.is_discarded()) return refuse("not JSON in UTF-8");
    if (!json.is_object()) return refuse("not a JSON object");
    auto accepted = fields::requiredList<BaselineEntry>(json, "accepted", decodeEntry);
    if (!accepted) return refuse(accepted.error().localizedDescription);
    return AuditBaseline{std::move(*accepted)};
}

Foundation::Result<void> writeAuditBaseline(const std::string& path, const std::vector<AuditedSurface>& surfaces) {
    nlohmann::json accepted = nlohmann::json::array();
    for (const auto& s : surfaces)
        for (const auto& f : s.findings)
            accepted.push_back({{"surface", f.surface}, {"check", f.check}, {"element", f.element}, {"problem", f.problem}, {"measured", f.measured}});
    const nlohmann::json baseline = {{"accepted", accepted}};
    return Foundation::System::writeFileAtomically(path, baseline.dump(1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

std::set<std::string> AuditBaseline::keys() const {
    std::set<std::string> keys;
    for (const auto& entry : accepted) keys.insert(entry.key());
    return keys;
}

std::string BaselineEntry::key() const { return AuditFinding{surface, check, element, {}, problem, {}, {}}.key(); }


}  // namespace device
