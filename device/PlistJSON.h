#pragma once
// Property-list values as JSON, the way the device tool shows and takes settings: strings, numbers,
// booleans, arrays and objects map across; a date is {"date": SECONDS_SINCE_1970} and data is
// {"data": BASE64}.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "Foundation/PropertyList.h"

namespace device {

nlohmann::json plistToJSON(const Foundation::PlistValue& value);
// None, with the reason in `error`, for JSON that no property list can hold (null, bad base64, ...).
std::optional<Foundation::PlistValue> plistFromJSON(const nlohmann::json& json, std::string& error);

std::string base64Encode(const std::vector<uint8_t>& bytes);
std::optional<std::vector<uint8_t>> base64Decode(const std::string& text);

}  // namespace device
