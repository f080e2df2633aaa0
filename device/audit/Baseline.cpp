// The audit's baseline: the findings a team has accepted, committed beside its code.
#include "audit/Baseline.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>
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
    auto opened = Foundation::System::openRegularFileForReading(path, info, path);
    if (!opened) return Foundation::Error::withDescription("cannot read the audit's accepted findings (--baseline): " + opened.error().localizedDescription);
    auto fd = std::move(*opened);
    if (info.st_size > kMaximumBaselineBytes) return Foundation::Error::withDescription("the baseline " + path + " is larger than 8 MiB: not an audit baseline");
    const std::string bytes = TRY(Foundation::System::readAll(fd.get(), path));
    const auto refuse = [&](const std::string& why) {
        return Foundation::Error::withDescription("the baseline " + path + " is not an audit baseline (" + why + "); write one with quorvel audit --write-baseline");
    };
    if (fields::nestingDepth(bytes) > kMaximumBaselineNesting) return refuse("nested more than " + std::to_string(kMaximumBaselineNesting) + " deep");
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

namespace {

// How good a measure is, higher better, for the checks whose measure is a number: a contrast's
// ratio ("4.40:1 (...)"), a tap area's shorter side ("30×30 pt"). None for the others: their
// measure says what was found, not how badly.
std::optional<double> goodness(AuditCheck check, const std::string& measured) {
    double a = 0, b = 0;
    if (check == AuditCheck::contrast && std::sscanf(measured.c_str(), "%lf:1", &a) == 1) return a;
    if (check == AuditCheck::hitRegion && std::sscanf(measured.c_str(), "%lf×%lf", &a, &b) == 2) return std::min(a, b);
    return std::nullopt;
}

}  // namespace

AuditVerdicts::AuditVerdicts(AuditBaseline baseline) : m_baseline(std::move(baseline)) {
    for (size_t i = 0; i < m_baseline.accepted.size(); ++i) m_byKey.emplace(m_baseline.accepted[i].key(), i);
}

bool AuditVerdicts::isNew(const AuditFinding& finding) const {
    const auto now = goodness(finding.check, finding.measured);
    const auto [first, last] = m_byKey.equal_range(finding.key());
    for (auto it = first; it != last; ++it) {
        const BaselineEntry& entry = m_baseline.accepted[it->second];
        const auto then = goodness(entry.check, entry.measured);
        if (entry.measured.empty() || !now || !then || *now >= *then) return false;
    }
    return true;
}

std::vector<BaselineEntry> AuditVerdicts::stale(const std::vector<AuditedSurface>& surfaces) const {
    std::set<std::string> audited, found;
    for (const auto& s : surfaces) {
        audited.insert(s.name);
        for (const auto& f : s.findings) found.insert(f.key());
    }
    std::vector<BaselineEntry> stale;
    for (const auto& [key, index] : m_byKey)
        if (audited.count(m_baseline.accepted[index].surface) && !found.count(key)) stale.push_back(m_baseline.accepted[index]);
    return stale;
}

std::string BaselineEntry::key() const { return AuditFinding{surface, check, element, {}, problem, {}, {}}.key(); }


}  // namespace device
