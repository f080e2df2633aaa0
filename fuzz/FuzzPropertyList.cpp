// Arbitrary bytes as a property-list file. Whatever reads as a value must write as binary, read
// back equal, and write again to the very same bytes; its JSON written piece by piece must be the
// JSON library's own text; a binary file read in place must meet the same verdict, and write the
// same JSON; nothing may crash, hang or grow without bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string_view>

#include "Foundation/PropertyList.h"
#include "kit/PlistJSON.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    auto value = Foundation::parsePropertyList(input);
    if (input.starts_with("bplist")) {
        auto view = Foundation::BinaryPropertyListView::open(input);
        if (view.ok() != value.ok()) std::abort();
        if (!view && view.error().localizedDescription != value.error().localizedDescription) std::abort();
        for (int indent : {-1, 2}) {
            if (!view) break;
            std::ostringstream inPlace, parsed;
            device::writePlistJSON(inPlace, device::PlistInPlace{&*view, view->top()}, indent);
            device::writePlistJSON(parsed, *value, indent);
            if (inPlace.str() != parsed.str()) std::abort();
        }
    }
    if (!value) return 0;
    auto bytes = Foundation::serializeBinaryPropertyList(*value);
    if (!bytes) std::abort();  // what was read has a depth the writer takes
    auto back = Foundation::parseBinaryPropertyList(*bytes);
    if (!back || !(*back == *value)) std::abort();
    auto again = Foundation::serializeBinaryPropertyList(*back);
    if (!again || *again != *bytes) std::abort();
    const nlohmann::json json = device::plistToJSON(*back);
    for (int indent : {-1, 2}) {
        std::ostringstream streamed;
        device::writePlistJSON(streamed, *back, indent);
        if (streamed.str() != json.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace)) std::abort();
    }
    return 0;
}
