#pragma once
// Property-list values as JSON, the way the device tool shows and takes settings: strings, numbers,
// booleans, arrays and objects map across; a date is {"date": SECONDS_SINCE_1970} and data is
// {"data": BASE64}. Text that is not valid UTF-8 is shown with U+FFFD in its place.
#include <functional>
#include <iosfwd>
#include <map>
#include <string_view>
#include <variant>
#include <nlohmann/json.hpp>
#include <string>

#include "Foundation/PropertyList.h"
#include "Foundation/Result.h"

namespace device {

nlohmann::json plistToJSON(const Foundation::PlistValue& value);
// The text of plistToJSON(value).dump(indent) written to `out` piece by piece, for values too large
// to hold twice: data goes out as base64 and strings escaped in chunks, with no copy of either as
// text. `level` is how deeply the place it goes is indented; an indent below 0 writes it compact.
void writePlistJSON(std::ostream& out, const Foundation::PlistValue& value, int indent = -1, int level = 0);
// A value of a binary property list read where it lies, with none of it built.
struct PlistInPlace {
    const Foundation::BinaryPropertyListView* view = nullptr;
    Foundation::BinaryPropertyListView::Object object = 0;
};
// The same text as writePlistJSON of the parsed value, byte for byte.
void writePlistJSON(std::ostream& out, PlistInPlace value, int indent = -1, int level = 0);
// How a dictionary's entries are visited: by key bytes, as the parsed dictionary holds them (a key
// that repeats keeps its last value), or by the keys as JSON shows them (valid UTF-8; keys that
// only differed in invalid bytes become one, with the value of the later).
enum class KeyOrder { stored, shown };
void forEachEntry(PlistInPlace dictionary, KeyOrder order, const std::function<void(std::string_view key, PlistInPlace value)>& each);
// A JSON object written the same way, whose members are JSON documents or property-list values.
using JSONMember = std::variant<nlohmann::json, const Foundation::PlistValue*, PlistInPlace>;
void writeJSONObject(std::ostream& out, const std::map<std::string, JSONMember>& members, int indent = -1);
// An error that says why for JSON that no property list can hold (null, bad base64, nesting that
// would pass kMaxPlistDepth where the value goes: `depth` is the level it takes there).
Foundation::Result<Foundation::PlistValue> plistFromJSON(const nlohmann::json& json, size_t depth = 1);
// A value stored under a key sits one level below the suite's dictionary.
inline constexpr size_t kValueDepthInSuite = 2;

// The app group's settings suite as it is now, as JSON (key -> value): an empty object when the phone
// has no app group (the extensions read nothing then either), an error when the suite cannot be read.
Foundation::Result<nlohmann::json> appGroupSettingsJSON();
// The suite as a run records what it ran on: appGroupSettingsJSON, or an object of a single
// "unreadable" key when the suite cannot be read.
nlohmann::json currentSettings();
// Makes the app group's suite of the scratch phone in `deviceDirectory` (not the phone this process
// runs on) hold exactly `settings` (key -> value, as appGroupSettingsJSON gives them); an error naming
// the key whose value no property list holds. Not made durable: only for a phone of the tool's own
// that nothing else uses yet.
Foundation::Result<void> writeAppGroupSettings(const std::string& deviceDirectory, const nlohmann::json& settings);

}  // namespace device
