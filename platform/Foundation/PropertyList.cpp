#include "Foundation/PropertyList.h"

#include <bit>

namespace Foundation {

namespace {

struct SameValue {
    template <typename A, typename B>
    bool operator()(const A&, const B&) const { return false; }
    template <typename T>
    bool operator()(const T& a, const T& b) const { return a == b; }
    bool operator()(double a, double b) const { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }
    bool operator()(const PlistDate& a, const PlistDate& b) const {
        return std::bit_cast<uint64_t>(a.secondsSinceReferenceDate) == std::bit_cast<uint64_t>(b.secondsSinceReferenceDate);
    }
};

}  // namespace

bool PlistValue::operator==(const PlistValue& other) const { return std::visit(SameValue{}, m_storage, other.m_storage); }

size_t plistDepth(const PlistValue& root) {
    size_t deepest = 0;
    std::vector<std::pair<const PlistValue*, size_t>> pending{{&root, 1}};
    while (!pending.empty()) {
        auto [value, depth] = pending.back();
        pending.pop_back();
        deepest = std::max(deepest, depth);
        if (const auto* array = value->get<PlistArray>())
            for (const auto& item : *array) pending.emplace_back(&item, depth + 1);
        else if (const auto* dict = value->get<PlistDictionary>())
            for (const auto& entry : *dict) pending.emplace_back(&entry.second, depth + 1);
    }
    return deepest;
}

Result<PlistValue> parsePropertyList(std::string_view bytes) {
    if (bytes.empty()) return Error::withDescription("the file is empty");
    if (bytes.starts_with("bplist")) return parseBinaryPropertyList(bytes);
    return parseXMLPropertyList(bytes);
}

}  // namespace Foundation
