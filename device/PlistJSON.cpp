/*
 * Converts settings values between JSON and property lists in both directions. plistFromJSON walks
 * the JSON recursively, starting at depth 1. It maps scalars, arrays and objects across, and reads
 * one-key objects {"date": number} and {"data": string} as dates and data. plistToJSON visits the
 * property-list variant and writes dates and data in those same one-key shapes, so values shown by
 * the tool can be read back in. Anything with no property-list form comes back as an Error saying
 * why.
 */
#include "PlistJSON.h"

#include <cmath>

#include "Foundation/Base64.h"
#include "Foundation/Unicode.h"

namespace device {

using namespace Foundation;

namespace {

// The dates Python's plistlib can write: years 1 to 9999.
constexpr double kEarliestDate = -62135596800.0, kLatestDate = 253402300800.0;

Error refused(const std::string& why) { return Error::withDescription(why); }

Result<PlistValue> convert(const nlohmann::json& json, size_t depth) {
    // The top level counts as depth 1 and each array or object level adds one, so exactly
    // kMaxPlistDepth nested levels are accepted.
    if (depth > kMaxPlistDepth) return refused("the value nests deeper than " + std::to_string(kMaxPlistDepth) + " levels");
    switch (json.type()) {
    case nlohmann::json::value_t::string: return PlistValue(json.get<std::string>());
    case nlohmann::json::value_t::boolean: return PlistValue(json.get<bool>());
    // nlohmann parses non-negative integers from text as number_unsigned and negative ones as
    // number_integer, so 5 becomes an unsigned plist value and -5 a signed one.
    case nlohmann::json::value_t::number_integer: return PlistValue(json.get<int64_t>());
    case nlohmann::json::value_t::number_unsigned: return PlistValue(json.get<uint64_t>());
    case nlohmann::json::value_t::number_float: {
        double value = json.get<double>();
        if (!std::isfinite(value)) return refused("numbers must be finite");
        return PlistValue(value);
    }
    case nlohmann::json::value_t::array: {
        PlistArray array;
        array.reserve(json.size());
        for (const auto& item : json) array.push_back(TRY(convert(item, depth + 1)));
        return PlistValue(std::move(array));
    }
    case nlohmann::json::value_t::object: {
        // A one-key object of any other shape, such as {"date": "x"}, falls through and becomes an
        // ordinary dictionary with that key.
        if (json.size() == 1 && json.contains("date") && json["date"].is_number()) {
            const double seconds = json["date"].get<double>();
            // Both range ends are seconds since 1970. The upper end is exclusive, so the last date
            // accepted lies within the year 9999.
            if (!std::isfinite(seconds) || seconds < kEarliestDate || seconds >= kLatestDate)
                return refused("a date must lie between the years 1 and 9999");
            return PlistValue(PlistDate::since1970(seconds));
        }
        if (json.size() == 1 && json.contains("data") && json["data"].is_string()) {
            auto bytes = base64Decode(json["data"].get<std::string>());
            if (!bytes) return refused("\"data\" must be base64");
            return PlistValue(PlistData{std::move(*bytes)});
        }
        PlistDictionary dict;
        for (const auto& [key, item] : json.items()) dict.emplace(key, TRY(convert(item, depth + 1)));
        return PlistValue(std::move(dict));
    }
    case nlohmann::json::value_t::null: return refused("null has no property-list form; use `settings unset` to remove a key");
    default: return refused("this JSON value has no property-list form");
    }
}

}  // namespace

nlohmann::json plistToJSON(const PlistValue& value) {
    struct Visitor {
        // Strings are passed through validUTF8 so that output text always holds valid UTF-8.
        nlohmann::json operator()(const std::string& s) const { return validUTF8(s); }
        nlohmann::json operator()(int64_t n) const { return n; }
        nlohmann::json operator()(PlistUnsigned n) const { return n.value; }
        nlohmann::json operator()(double d) const { return d; }
        nlohmann::json operator()(bool b) const { return b; }
        nlohmann::json operator()(const PlistDate& d) const { return {{"date", d.secondsSince1970()}}; }
        nlohmann::json operator()(const PlistData& d) const { return {{"data", base64Encode(d.bytes)}}; }
        nlohmann::json operator()(const PlistArray& a) const {
            nlohmann::json array = nlohmann::json::array();
            for (const auto& item : a) array.push_back(plistToJSON(item));
            return array;
        }
        nlohmann::json operator()(const PlistDictionary& d) const {
            nlohmann::json object = nlohmann::json::object();
            // Keys go through the same UTF-8 replacement as string values.
            for (const auto& [key, item] : d) object[validUTF8(key)] = plistToJSON(item);
            return object;
        }
    };
    return std::visit(Visitor{}, value.storage());
}

// Conversion starts at depth 1 so the limit check counts the top-level value as the first level.
Result<PlistValue> plistFromJSON(const nlohmann::json& json) { return convert(json, 1); }

}  // namespace device
