#include "snapshot/PropertyChanges.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace device {

namespace {

// Text longer than this is cut: a line names a change, the report's files hold the whole value.
constexpr std::size_t kLongestValue = 40;
// How much of what two long values share is shown before the place they differ.
constexpr std::size_t kContextBefore = 10;
// A line deeper paths could make longer than a terminal's width is cut.
constexpr std::size_t kLongestLine = 200;
// Lists whose sizes multiply past this are matched by place: the table would take too much memory.
constexpr std::size_t kLargestAlignment = std::size_t{1} << 22;

// `text` cut to fewer than `most` bytes, never inside a character, and "…" in place of the rest.
std::string cut(const std::string& text, std::size_t most) {
    if (text.size() <= most) return text;
    std::size_t at = most - 1;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    return text.substr(0, at) + "…";
}

// Where two texts first differ, stepped back to the start of the character there.
std::size_t firstDifference(const std::string& a, const std::string& b) {
    std::size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    while (at > 0 && at < a.size() && (static_cast<unsigned char>(a[at]) & 0xC0) == 0x80) --at;
    return at;
}

// `text` from byte `from` on, "…" in front when it starts inside, cut like cut() to `most` bytes.
std::string cutFrom(const std::string& text, std::size_t from, std::size_t most) {
    if (from == 0) return cut(text, most);
    return "…" + cut(text.substr(from), most - 1);
}

std::string dumped(const nlohmann::json& value) { return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

// Which node a line is about: its place (from 1) and type, and the words that tell it apart.
std::string nodeLabel(std::size_t index, const nlohmann::json& node) {
    std::string label = "node " + std::to_string(index + 1);
    if (!node.is_object()) return label;
    const auto type = node.find("type");
    if (type == node.end() || !type->is_string()) return label;
    label += " (" + type->get<std::string>();
    for (const char* key : {"text", "name", "url"}) {
        const auto said = node.find(key);
        if (said != node.end() && said->is_string()) {
            label += " " + shortValue(*said);
            break;
        }
    }
    return label + ")";
}

}  // namespace

std::string printableName(const std::string& name) {
    std::string shown;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            shown += c;
            continue;
        }
        // A control byte would steer the terminal: it is written as JSON writes it.
        static const char* const kHex = "0123456789abcdef";
        shown += std::string("\\u00") + kHex[byte >> 4] + kHex[byte & 0xF];
    }
    return cut(shown, kLongestValue);
}

std::string shortValue(const nlohmann::json& value) {
    if (value.is_null()) return "null";
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // 118.0 reads as 118; a fraction keeps its shortest exact form.
        if (std::isfinite(number) && number == std::floor(number) && std::fabs(number) < 1e15) return std::to_string(static_cast<long long>(number));
    }
    return cut(dumped(value), kLongestValue);
}

namespace {

// A leaf one side lacks (nullptr) reads `none`; one that holds null reads `null`: they differ.
std::string sideText(const nlohmann::json* value) { return value ? (value->is_null() ? "null" : shortValue(*value)) : "none"; }

void appendChanges(const nlohmann::json* was, const nlohmann::json* now, const std::string& prefix, std::vector<std::string>& lines) {
    if (was && now && *was == *now) return;
    if (was && now && was->is_object() && now->is_object()) {
        // Every key either side has, in the order of their names.
        nlohmann::json keys = *now;
        keys.update(*was);
        for (const auto& [key, unused] : keys.items()) {
            const auto before = was->find(key), after = now->find(key);
            appendChanges(before == was->end() ? nullptr : &*before, after == now->end() ? nullptr : &*after,
                          prefix + (prefix.empty() || prefix.ends_with(": ") ? "" : ".") + printableName(key), lines);
        }
        return;
    }
    if (was && now && was->is_array() && now->is_array()) {
        for (std::size_t i = 0; i < std::max(was->size(), now->size()); ++i)
            appendChanges(i < was->size() ? &(*was)[i] : nullptr, i < now->size() ? &(*now)[i] : nullptr, prefix + "[" + std::to_string(i) + "]", lines);
        return;
    }
    if (was && now) lines.push_back(prefix + " " + changedValues(*was, *now));
    else lines.push_back(prefix + " " + sideText(was) + " → " + sideText(now));
}

}  // namespace

void appendPropertyChanges(const nlohmann::json& was, const nlohmann::json& now, const std::string& prefix, std::vector<std::string>& lines) {
    appendChanges(&was, &now, prefix, lines);
}

std::string changedValues(const nlohmann::json& was, const nlohmann::json& now) {
    const std::string before = shortValue(was), after = shortValue(now);
    if (before != after) return before + " → " + after;
    // Both cut alike: show each from a few bytes before where they first differ.
    const std::string wasText = dumped(was), nowText = dumped(now);
    const std::size_t difference = firstDifference(wasText, nowText);
    std::size_t from = difference > kContextBefore ? difference - kContextBefore : 0;
    while (from > 0 && (static_cast<unsigned char>(wasText[from]) & 0xC0) == 0x80) --from;
    return cutFrom(wasText, from, kLongestValue) + " → " + cutFrom(nowText, from, kLongestValue);
}

std::vector<AlignedPair> alignedByKey(const std::vector<std::string>& was, const std::vector<std::string>& now) {
    const std::size_t rows = was.size(), columns = now.size();
    // Longest run of keys both lists share, in order; past a size it would cost too much, by place alone.
    std::vector<std::uint32_t> common;
    const bool byKey = rows * columns <= kLargestAlignment;
    if (byKey) {
        common.assign((rows + 1) * (columns + 1), 0);
        for (std::size_t i = rows; i-- > 0;)
            for (std::size_t j = columns; j-- > 0;)
                common[i * (columns + 1) + j] = was[i] == now[j] ? common[(i + 1) * (columns + 1) + j + 1] + 1
                                                                 : std::max(common[(i + 1) * (columns + 1) + j], common[i * (columns + 1) + j + 1]);
    }
    std::vector<AlignedPair> pairs;
    std::vector<std::size_t> gone, added;
    // Between two shared keys, what changed is paired by place; the rest is new or gone.
    const auto flush = [&] {
        const std::size_t both = std::min(gone.size(), added.size());
        for (std::size_t k = 0; k < both; ++k) pairs.emplace_back(gone[k], added[k]);
        for (std::size_t k = both; k < gone.size(); ++k) pairs.emplace_back(gone[k], std::nullopt);
        for (std::size_t k = both; k < added.size(); ++k) pairs.emplace_back(std::nullopt, added[k]);
        gone.clear();
        added.clear();
    };
    std::size_t i = 0, j = 0;
    while (i < rows || j < columns) {
        if (i < rows && j < columns && (byKey ? was[i] == now[j] : true)) {
            flush();
            pairs.emplace_back(i++, j++);
        } else if (j >= columns || (i < rows && common[(i + 1) * (columns + 1) + j] >= common[i * (columns + 1) + j + 1])) {
            gone.push_back(i++);
        } else {
            added.push_back(j++);
        }
    }
    flush();
    return pairs;
}

std::vector<std::string> nodeListChanges(const nlohmann::json& reference, const nlohmann::json& actual) {
    if (!reference.is_object()) return {"its reference node list cannot be read"};
    std::vector<std::string> lines;
    const auto member = [](const nlohmann::json& json, const char* key) {
        const auto found = json.is_object() ? json.find(key) : json.end();
        return found == json.end() ? nlohmann::json() : *found;
    };
    appendPropertyChanges(member(reference, "size"), member(actual, "size"), "size", lines);
    const auto was = member(reference, "nodes"), now = member(actual, "nodes");
    if (!was.is_array() || !now.is_array()) {
        appendPropertyChanges(was, now, "nodes", lines);
        return lines;
    }
    const auto nodeKey = [](const nlohmann::json& node) { return nodeLabel(0, node) + (node.is_object() ? dumped(node.value("url", nlohmann::json())) : ""); };
    std::vector<std::string> wasKeys, nowKeys;
    for (const auto& node : was) wasKeys.push_back(nodeKey(node));
    for (const auto& node : now) nowKeys.push_back(nodeKey(node));
    for (const auto& [before, after] : alignedByKey(wasKeys, nowKeys)) {
        if (!after) lines.push_back(nodeLabel(*before, was[*before]) + " is no longer drawn");
        else if (!before) lines.push_back(nodeLabel(*after, now[*after]) + " is new");
        else if (was[*before].is_object() && now[*after].is_object())
            appendPropertyChanges(was[*before], now[*after], nodeLabel(*after, now[*after]) + ": ", lines);
        else if (was[*before] != now[*after]) lines.push_back(nodeLabel(*after, now[*after]) + ": " + changedValues(was[*before], now[*after]));
    }
    return lines;
}

std::vector<std::string> screenful(const std::vector<std::string>& lines, std::size_t most) {
    std::vector<std::string> shown;
    for (const auto& line : lines) shown.push_back(cut(line, kLongestLine));
    if (lines.size() <= most || most == 0) return shown;
    shown.resize(most - 1);
    shown.push_back("and " + std::to_string(lines.size() - shown.size()) + " more");
    return shown;
}

}  // namespace device
