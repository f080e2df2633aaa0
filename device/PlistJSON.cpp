#include "PlistJSON.h"

#include <cmath>
#include <cstring>

namespace device {

using namespace Foundation;

namespace {
const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kMaxDepth = 256;

std::optional<PlistValue> convert(const nlohmann::json& json, std::string& error, int depth) {
    if (depth > kMaxDepth) { error = "the value nests too deeply"; return std::nullopt; }
    switch (json.type()) {
    case nlohmann::json::value_t::string: return PlistValue(json.get<std::string>());
    case nlohmann::json::value_t::boolean: return PlistValue(json.get<bool>());
    case nlohmann::json::value_t::number_integer: return PlistValue(json.get<int64_t>());
    case nlohmann::json::value_t::number_unsigned: {
        auto value = json.get<uint64_t>();
        if (value > uint64_t(INT64_MAX)) { error = "integer too large for a property list"; return std::nullopt; }
        return PlistValue(int64_t(value));
    }
    case nlohmann::json::value_t::number_float: {
        double value = json.get<double>();
        if (!std::isfinite(value)) { error = "numbers must be finite"; return std::nullopt; }
        return PlistValue(value);
    }
    case nlohmann::json::value_t::array: {
        PlistArray array;
        for (const auto& item : json) {
            auto value = convert(item, error, depth + 1);
            if (!value) return std::nullopt;
            array.push_back(std::move(*value));
        }
        return PlistValue(std::move(array));
    }
    case nlohmann::json::value_t::object: {
        if (json.size() == 1 && json.contains("date") && json["date"].is_number()) {
            double seconds = json["date"].get<double>();
            if (!std::isfinite(seconds) || seconds < kEarliestPlistDate || seconds >= kLatestPlistDate) {
                error = "date out of range (1932 to 2069)";
                return std::nullopt;
            }
            return PlistValue(PlistDate{seconds});
        }
        if (json.size() == 1 && json.contains("data") && json["data"].is_string()) {
            auto bytes = base64Decode(json["data"].get<std::string>());
            if (!bytes) { error = "\"data\" must be base64"; return std::nullopt; }
            return PlistValue(PlistData{std::move(*bytes)});
        }
        PlistDictionary dict;
        for (const auto& [key, item] : json.items()) {
            auto value = convert(item, error, depth + 1);
            if (!value) return std::nullopt;
            dict.emplace(key, std::move(*value));
        }
        return PlistValue(std::move(dict));
    }
    case nlohmann::json::value_t::null: error = "null has no property-list form; use `settings unset` to remove a key"; return std::nullopt;
    default: error = "this JSON value has no property-list form"; return std::nullopt;
    }
}
}  // namespace

std::string base64Encode(const std::vector<uint8_t>& bytes) {
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
        for (int k = 18; k >= 0; k -= 6) out += kAlphabet[(v >> k) & 63];
    }
    if (i + 1 == bytes.size()) {
        uint32_t v = uint32_t(bytes[i]) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::optional<std::vector<uint8_t>> base64Decode(const std::string& text) {
    std::vector<uint8_t> out;
    uint32_t buffer = 0;
    int bits = 0;
    size_t padding = 0;
    for (char c : text) {
        if (c == '=') { ++padding; continue; }
        if (padding) return std::nullopt;  // nothing may follow the padding
        const char* at = std::strchr(kAlphabet, c);
        if (!at || c == '\0') return std::nullopt;
        buffer = (buffer << 6) | uint32_t(at - kAlphabet);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(uint8_t((buffer >> bits) & 0xFF));
        }
    }
    if (padding > 2 || (text.size() % 4 != 0 && padding)) return std::nullopt;
    return out;
}

nlohmann::json plistToJSON(const PlistValue& value) {
    struct Visitor {
        nlohmann::json operator()(const std::string& s) const { return s; }
        nlohmann::json operator()(int64_t n) const { return n; }
        nlohmann::json operator()(double d) const { return d; }
        nlohmann::json operator()(bool b) const { return b; }
        nlohmann::json operator()(const PlistDate& d) const { return {{"date", d.secondsSince1970}}; }
        nlohmann::json operator()(const PlistData& d) const { return {{"data", base64Encode(d.bytes)}}; }
        nlohmann::json operator()(const PlistArray& a) const {
            nlohmann::json array = nlohmann::json::array();
            for (const auto& item : a) array.push_back(plistToJSON(item));
            return array;
        }
        nlohmann::json operator()(const PlistDictionary& d) const {
            nlohmann::json object = nlohmann::json::object();
            for (const auto& [key, item] : d) object[key] = plistToJSON(item);
            return object;
        }
    };
    return std::visit(Visitor{}, value.storage());
}

std::optional<PlistValue> plistFromJSON(const nlohmann::json& json, std::string& error) { return convert(json, error, 0); }

}  // namespace device
