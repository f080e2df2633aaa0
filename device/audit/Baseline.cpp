// The audit's baseline: the findings a team has accepted, committed beside its code.
#include "audit/Baseline.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <utility>
#include <string_view>
#include <vector>

#include "Foundation/System.h"
#include "kit/JSONFields.h"

namespace device {

namespace {
// A baseline is a list of keys a team commits, some 250 bytes a finding: tens of thousands of
// findings fit, and a bigger file is no baseline. (Parsed, JSON takes many times its size.)
constexpr off_t kMaximumBaselineBytes = 8 << 20;
// {"accepted": [{...}]} nests three deep; a file nested far deeper is no baseline, and would cost
// memory for every level before its end showed it.
constexpr size_t kMaximumBaselineNesting = 8;


// The numbers of a measure, each higher better, for the checks whose measure is a number: a
// contrast's ratio ("4.40:1 (...)"), a tap area's two sides ("30×30 pt"). None for the others
// (their measure says what was found, not how badly), and none for a measure not of that form.
std::optional<std::vector<double>> measures(AuditCheck check, std::string_view measured) {
    const auto number = [&](std::string_view& rest) -> std::optional<double> {
        double value = 0;
        const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value, std::chars_format::fixed);
        if (error != std::errc() || !std::isfinite(value) || value < 0) return std::nullopt;
        rest.remove_prefix(size_t(end - rest.data()));
        return value;
    };
    const auto follows = [](std::string_view& rest, std::string_view what) {
        if (!rest.starts_with(what)) return false;
        rest.remove_prefix(what.size());
        return true;
    };
    std::string_view rest = measured;
    if (check == AuditCheck::contrast) {
        const auto ratio = number(rest);
        if (ratio && follows(rest, ":1") && (rest.empty() || rest.starts_with(" "))) return std::vector<double>{*ratio};
    }
    if (check == AuditCheck::hitRegion) {
        const auto width = number(rest);
        if (!width || !follows(rest, "×")) return std::nullopt;
        const auto height = number(rest);
        if (height && (rest.empty() || rest.starts_with(" "))) return std::vector<double>{*width, *height};
    }
    return std::nullopt;
}

// Whether a measure is worse than the one accepted: any of its numbers lower. A tap area is worse
// when either side shrinks, its longer one too (44×60 accepted, 44×50 now: a finger has less room).
bool isWorse(const std::vector<double>& now, const std::vector<double>& then) {
    for (size_t i = 0; i < now.size() && i < then.size(); ++i)
        if (now[i] < then[i]) return true;
    return false;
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
    // A measure that does not read as one would accept any finding, however bad it has got. (An
    // empty one is a baseline written before the measure was kept: it accepts any, as it always did.)
    const bool numeric = accepted.check == AuditCheck::contrast || accepted.check == AuditCheck::hitRegion;
    if (numeric && !accepted.measured.empty() && !measures(accepted.check, accepted.measured))
        return fields::wrong(key + ".measured", accepted.check == AuditCheck::contrast ? "expected a contrast such as \"4.50:1\""
                                                                                      : "expected a tap area such as \"44×44 pt\"");
    return accepted;
}

Foundation::Result<std::optional<AuditRanOn>> decodeRanOn(const nlohmann::json& json) {
    if (!json.contains("ranOn")) return std::optional<AuditRanOn>();
    const auto& on = json["ranOn"];
    TRY(fields::requireObject(on, "ranOn"));
    AuditRanOn ranOn;
    if (on.contains("settings")) {
        if (!on["settings"].is_object()) return fields::wrong("ranOn.settings", "expected an object of the suite's values");
        ranOn.settings = on["settings"];
    }
    ranOn.screens = TRY(fields::optional<std::vector<std::string>>(on, "screens", {}));
    ranOn.appearances = TRY(fields::optional<std::vector<std::string>>(on, "appearances", {}));
    ranOn.os = TRY(fields::optional<std::string>(on, "os", ""));
    ranOn.language = TRY(fields::optional<std::string>(on, "language", ""));
    return std::optional(ranOn);
}

// The items of `now` that `then` does not hold, comma-separated.
std::string notIn(const std::vector<std::string>& now, const std::vector<std::string>& then) {
    std::string missing;
    for (const auto& item : now)
        if (std::find(then.begin(), then.end(), item) == then.end()) missing += (missing.empty() ? "" : ",") + item;
    return missing;
}

}  // namespace

std::vector<std::string> ranOtherwise(const std::optional<AuditRanOn>& baseline, const AuditRanOn& now) {
    std::vector<std::string> clauses;
    if (!baseline) return clauses;
    if (baseline->settings != now.settings) {
        std::string keys;
        nlohmann::json all = now.settings;
        all.update(baseline->settings);
        for (const auto& [key, unused] : all.items()) {
            const auto before = baseline->settings.value(key, nlohmann::json()), after = now.settings.value(key, nlohmann::json());
            if (before != after) keys += (keys.empty() ? "" : ", ") + key + " " + before.dump() + " → " + after.dump();
        }
        clauses.push_back("settings differ from the baseline's: " + keys);
    }
    if (baseline->os != now.os) clauses.push_back("the system version differs from the baseline's: iOS " + baseline->os + " → " + now.os);
    if (const auto screens = notIn(now.screens, baseline->screens); !screens.empty()) clauses.push_back("screens the baseline was not written on: " + screens);
    if (const auto appearances = notIn(now.appearances, baseline->appearances); !appearances.empty())
        clauses.push_back("appearances the baseline was not written on: " + appearances);
    return clauses;
}

bool ranOnAnotherPhone(const std::optional<AuditRanOn>& baseline, const AuditRanOn& now) {
    return baseline && (baseline->settings != now.settings || baseline->os != now.os);
}

Foundation::Result<AuditBaseline> readAuditBaseline(const std::string& path, const std::string& option) {
    struct stat info {};
    auto opened = Foundation::System::openRegularFileForReading(path, info, path);
    if (!opened) return Foundation::Error::withDescription("cannot read the audit's accepted findings (" + option + "): " + opened.error().localizedDescription);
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
    auto ranOn = decodeRanOn(json);
    if (!ranOn) return refuse(ranOn.error().localizedDescription);
    return AuditBaseline{std::move(*accepted), std::move(*ranOn)};
}

Foundation::Result<void> writeAuditBaseline(const std::string& path, const std::vector<AuditedSurface>& surfaces, const AuditRanOn& ranOn,
                                            const std::vector<BaselineEntry>& kept) {
    nlohmann::json accepted = nlohmann::json::array();
    for (const auto& s : surfaces)
        for (const auto& f : s.findings)
            accepted.push_back({{"surface", f.surface}, {"check", f.check}, {"element", f.element}, {"problem", f.problem}, {"measured", f.measured}});
    for (const auto& e : kept)
        accepted.push_back({{"surface", e.surface}, {"check", e.check}, {"element", e.element}, {"problem", e.problem}, {"measured", e.measured}});
    const nlohmann::json on = {{"settings", ranOn.settings}, {"screens", ranOn.screens}, {"appearances", ranOn.appearances},
                               {"os", ranOn.os}, {"language", ranOn.language}};
    const nlohmann::json baseline = {{"ranOn", on}, {"accepted", accepted}};
    return Foundation::System::writeFileAtomically(path, baseline.dump(1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

std::set<std::string> AuditBaseline::keys() const {
    std::set<std::string> keys;
    for (const auto& entry : accepted) keys.insert(entry.key());
    return keys;
}

AuditVerdicts::AuditVerdicts(AuditBaseline baseline) : m_baseline(std::move(baseline)) {
    for (size_t i = 0; i < m_baseline.accepted.size(); ++i) m_byKey.emplace(m_baseline.accepted[i].key(), i);
}

bool AuditVerdicts::isNew(const AuditFinding& finding) const {
    const auto now = measures(finding.check, finding.measured);
    const auto [first, last] = m_byKey.equal_range(finding.key());
    for (auto it = first; it != last; ++it) {
        const BaselineEntry& entry = m_baseline.accepted[it->second];
        const auto then = measures(entry.check, entry.measured);
        if (entry.measured.empty() || !now || !then || !isWorse(*now, *then)) return false;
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
