#pragma once
// Property-list values as JSON, the way the device tool shows and takes settings: strings, numbers,
// booleans, arrays and objects map across; a date is {"date": SECONDS_SINCE_1970} and data is
// {"data": BASE64}. Text that is not valid UTF-8 is shown with U+FFFD in its place.
#include <nlohmann/json.hpp>
#include <string>

#include "Foundation/PropertyList.h"

namespace device {

nlohmann::json plistToJSON(const Foundation::PlistValue& value);
// An error that says why for JSON that no property list can hold (null, bad base64, ...).
Foundation::Result<Foundation::PlistValue> plistFromJSON(const nlohmann::json& json);

}  // namespace device
