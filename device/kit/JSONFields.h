#pragma once
// Reading the tool's own files (the snapshot manifest, element files, the audit baseline) into typed
// structs, field by field, as the extensions' answers are read: nothing throws, and an error names
// the field at fault ("\"surfaces[2]\": expected a string").
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Foundation/Result.h"

namespace device::fields {

using Foundation::Error;
using Foundation::Result;
using nlohmann::json;

inline Error wrong(const std::string& key, const std::string& what) { return Error::withDescription("\"" + key + "\": " + what); }

inline Result<void> requireObject(const json& value, const std::string& what) {
    if (!value.is_object()) return Error::withDescription(what + ": expected a JSON object");
    return {};
}

// One value as T: a string, a number, true or false, or a list of strings.
template <typename T>
Result<T> as(const json& value, const std::string& key);

template <>
inline Result<std::string> as(const json& value, const std::string& key) {
    if (!value.is_string()) return wrong(key, "expected a string");
    return value.get<std::string>();
}
template <>
inline Result<double> as(const json& value, const std::string& key) {
    if (!value.is_number()) return wrong(key, "expected a number");
    return value.get<double>();
}
template <>
inline Result<bool> as(const json& value, const std::string& key) {
    if (!value.is_boolean()) return wrong(key, "expected true or false");
    return value.get<bool>();
}
template <>
inline Result<std::vector<std::string>> as(const json& value, const std::string& key) {
    if (!value.is_array()) return wrong(key, "expected an array of strings");
    std::vector<std::string> list;
    list.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) list.push_back(TRY(as<std::string>(value[i], key + "[" + std::to_string(i) + "]")));
    return list;
}

// A field that must be there.
template <typename T>
Result<T> required(const json& object, const std::string& key) {
    const auto found = object.find(key);
    if (found == object.end()) return Error::withDescription("\"" + key + "\" is missing");
    return as<T>(*found, key);
}

// A field that may be absent (or null): then `fallback`.
template <typename T>
Result<T> optional(const json& object, const std::string& key, T fallback) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return fallback;
    return as<T>(*found, key);
}

// An array field whose elements are read by `read(element, "key[i]")`.
template <typename T, typename Read>
Result<std::vector<T>> requiredList(const json& object, const std::string& key, Read read) {
    const auto found = object.find(key);
    if (found == object.end()) return Error::withDescription("\"" + key + "\" is missing: expected an array");
    if (!found->is_array()) return wrong(key, "expected an array");
    std::vector<T> list;
    list.reserve(found->size());
    for (size_t i = 0; i < found->size(); ++i) list.push_back(TRY(read((*found)[i], key + "[" + std::to_string(i) + "]")));
    return list;
}

// The text of a file as JSON; an error says it is not JSON, never throws.
inline Result<json> parse(const std::string& text, const std::string& what) {
    auto value = json::parse(text, nullptr, false);
    if (value.is_discarded()) return Error::withDescription(what + " is not JSON in UTF-8");
    return value;
}

// How deeply arrays and objects nest in `text`, not counting brackets inside strings.
size_t nestingDepth(std::string_view text);

// A file of the tool's own as JSON: a regular file of at most `maxBytes`, nested at most `maxDepth`
// deep (deeper costs memory for every level before the end shows it, and stack to print), in UTF-8.
// Absent is an error too; the caller that tells it apart asks first.
Result<json> readFile(const std::string& path, size_t maxBytes, size_t maxDepth);

}  // namespace device::fields
