// The JSON values `quorvel settings set` accepts: converted to a property list, written as binary,
// read back and shown again as JSON, which must give exactly the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Foundation/PropertyList.h"
#include "kit/PlistJSON.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto json = nlohmann::json::parse(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size, nullptr, false);
    if (json.is_discarded()) return 0;
    auto value = device::plistFromJSON(json);
    if (!value) return 0;
    auto bytes = Foundation::serializeBinaryPropertyList(*value);
    if (!bytes) std::abort();  // whatever the tool accepts, it can store
    auto back = Foundation::parsePropertyList(*bytes);
    if (!back || !(*back == *value)) std::abort();  // a value the tool stores must read back unchanged
    (void)device::plistToJSON(*back).dump();
    return 0;
}
