#pragma once
// How two recorded node lists (or element lists) differ, told as a person reads a diff: one line per
// property that changed, with its path and both values (`node 5 (text "1×"): frame.x 118 → 124`).
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace device {

// One line per leaf that differs between `was` and `now`, each starting with `prefix` and the leaf's
// path below it (`frame.x`, `enclosingClips[0].cornerRadius`); a leaf on one side only reads `none`, one holding null `null`
// on the other. Nothing when they are equal.
void appendPropertyChanges(const nlohmann::json& was, const nlohmann::json& now, const std::string& prefix, std::vector<std::string>& lines);

// A value as a line shows it: whole numbers without a fraction, text quoted and cut to a few words.
std::string shortValue(const nlohmann::json& value);

// `was → now` as a line shows them; two long values that would read alike once cut are each shown
// from a little before the place they first differ (`…aaaaaaaaaaX…`).
std::string changedValues(const nlohmann::json& was, const nlohmann::json& now);

// A key or name as a line shows it: control bytes written as JSON escapes them, cut to a few words.
std::string printableName(const std::string& name);

// Two lists paired up: the longest run of equal keys in order first, what lies between paired by
// place, the rest alone (nullopt on the side that lacks it).
using AlignedPair = std::pair<std::optional<std::size_t>, std::optional<std::size_t>>;
std::vector<AlignedPair> alignedByKey(const std::vector<std::string>& was, const std::vector<std::string>& now);

// The lines for two node lists ({"size", "nodes"}); nodes are matched by type and text or url, then by place.
std::vector<std::string> nodeListChanges(const nlohmann::json& reference, const nlohmann::json& actual);

// At most `most` of `lines`, each cut to a terminal's width, the last one saying how many more there are (`and 12 more`).
std::vector<std::string> screenful(const std::vector<std::string>& lines, std::size_t most);

// How many lines a surface's changes take on a terminal before the rest are counted.
inline constexpr std::size_t kChangeLinesShown = 12;

}  // namespace device
