// The JSON values `quorvel settings set` accepts: converted to a property list, written as binary,
// read back and shown again as JSON, which must give the same value.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "Foundation/PropertyList.h"
#include "PlistJSON.h"

namespace {

// Equal, except that a date keeps microseconds only (the file stores seconds and microseconds).
bool sameValue(const Foundation::PlistValue& a, const Foundation::PlistValue& b) {
    using namespace Foundation;
    if (auto da = a.get<PlistDate>()) {
        auto db = b.get<PlistDate>();
        return db && std::fabs(da->secondsSince1970 - db->secondsSince1970) <= 1e-6 * std::max(1.0, std::fabs(da->secondsSince1970) / 1e9) + 1e-6;
    }
    if (auto aa = a.get<PlistArray>()) {
        auto ab = b.get<PlistArray>();
        if (!ab || aa->size() != ab->size()) return false;
        for (size_t i = 0; i < aa->size(); ++i)
            if (!sameValue((*aa)[i], (*ab)[i])) return false;
        return true;
    }
    if (auto ma = a.get<PlistDictionary>()) {
        auto mb = b.get<PlistDictionary>();
        if (!mb || ma->size() != mb->size()) return false;
        for (const auto& [key, value] : *ma) {
            auto it = mb->find(key);
            if (it == mb->end() || !sameValue(value, it->second)) return false;
        }
        return true;
    }
    return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto json = nlohmann::json::parse(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size, nullptr, false);
    if (json.is_discarded()) return 0;
    std::string error;
    auto value = device::plistFromJSON(json, error);
    if (!value) return 0;
    auto bytes = Foundation::serializeBinaryPropertyList(*value);
    auto back = Foundation::parsePropertyList(bytes);
    if (!back || !sameValue(*back, *value)) std::abort();  // a value the tool stores must read back unchanged
    (void)device::plistToJSON(*back);
    return 0;
}
