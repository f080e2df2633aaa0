#include "Foundation/PropertyList.h"

#include <plist/plist.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace Foundation {

namespace {

// libplist counts dates from 2001-01-01, the reference date of the platform.
constexpr double kReferenceDateSince1970 = 978307200.0;
constexpr int kMaxDepth = 512;

struct PlistHandle {
    plist_t node = nullptr;
    ~PlistHandle() { if (node) plist_free(node); }
};

std::optional<PlistValue> fromNode(plist_t node, int depth) {
    if (!node || depth > kMaxDepth) return std::nullopt;
    switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
        // By pointer and length: a string may hold NUL characters, which the copying getter
        // of libplist refuses with an assertion.
        uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        return PlistValue(text ? std::string(text, length) : std::string());
    }
    case PLIST_UINT: {
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        return PlistValue(int64_t(value));
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return PlistValue(value);
    }
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return PlistValue(value != 0);
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        // libplist splits a date before 2001 into seconds truncated towards zero and a positive
        // fraction, so the fraction counts back from the seconds there.
        const double fraction = std::abs(usec) / 1e6;
        return PlistValue(PlistDate{kReferenceDateSince1970 + sec + (sec < 0 ? -fraction : fraction)});
    }
    case PLIST_DATA: {
        uint64_t length = 0;
        const char* bytes = plist_get_data_ptr(node, &length);
        PlistData data;
        if (bytes) data.bytes.assign(bytes, bytes + length);
        return PlistValue(std::move(data));
    }
    case PLIST_ARRAY: {
        PlistArray array;
        uint32_t count = plist_array_get_size(node);
        for (uint32_t i = 0; i < count; ++i) {
            auto item = fromNode(plist_array_get_item(node, i), depth + 1);
            if (!item) return std::nullopt;
            array.push_back(std::move(*item));
        }
        return PlistValue(std::move(array));
    }
    case PLIST_DICT: {
        PlistDictionary dict;
        plist_dict_iter iter = nullptr;
        plist_dict_new_iter(node, &iter);
        if (!iter) return PlistValue(std::move(dict));
        for (;;) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, iter, &key, &value);
            if (!key) break;
            auto item = fromNode(value, depth + 1);
            std::string name = key;
            free(key);
            if (!item) { free(iter); return std::nullopt; }
            dict.emplace(std::move(name), std::move(*item));
        }
        free(iter);
        return PlistValue(std::move(dict));
    }
    default:
        return std::nullopt;  // keys, UIDs and unknown nodes are not values of a suite
    }
}

plist_t toNode(const PlistValue& value) {
    struct Visitor {
        plist_t operator()(const std::string& text) const { return plist_new_string(text.c_str()); }
        plist_t operator()(int64_t number) const { return plist_new_uint(uint64_t(number)); }
        plist_t operator()(double number) const { return plist_new_real(number); }
        plist_t operator()(bool flag) const { return plist_new_bool(flag); }
        plist_t operator()(const PlistDate& date) const {
            // The file format keeps whole seconds from 2001 in 32 bits here; dates beyond are clamped.
            double since = std::clamp(date.secondsSince1970 - kReferenceDateSince1970, double(INT32_MIN), double(INT32_MAX));
            if (!std::isfinite(since)) since = 0;
            double whole = std::floor(since);
            return plist_new_date(int32_t(whole), int32_t(std::lround((since - whole) * 1e6)));
        }
        plist_t operator()(const PlistData& data) const {
            return plist_new_data(reinterpret_cast<const char*>(data.bytes.data()), data.bytes.size());
        }
        plist_t operator()(const PlistArray& array) const {
            plist_t node = plist_new_array();
            for (const auto& item : array) plist_array_append_item(node, toNode(item));
            return node;
        }
        plist_t operator()(const PlistDictionary& dict) const {
            plist_t node = plist_new_dict();
            for (const auto& [key, item] : dict) plist_dict_set_item(node, key.c_str(), toNode(item));
            return node;
        }
    };
    return std::visit(Visitor{}, value.storage());
}

// libplist aborts on a dictionary key that holds a NUL character or is not a string at all, so a
// binary file is checked for such keys before libplist sees it. Anything out of bounds fails too.
class BinaryKeyCheck {
public:
    explicit BinaryKeyCheck(const std::string& bytes) : m_bytes(bytes) {}

    bool keysAreSafe() const {
        if (m_bytes.size() < 8 + 32) return false;
        const size_t trailer = m_bytes.size() - 32;
        const unsigned offsetSize = byte(trailer + 6), refSize = byte(trailer + 7);
        const uint64_t count = bigEndian(trailer + 8, 8), table = bigEndian(trailer + 24, 8);
        if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8) return false;
        if (count > m_bytes.size() || table > trailer || count * offsetSize > trailer - table) return false;
        for (uint64_t i = 0; i < count; ++i) {
            const uint64_t offset = bigEndian(size_t(table + i * offsetSize), offsetSize);
            if (offset >= trailer) return false;
            if ((byte(size_t(offset)) >> 4) != 0xD) continue;
            size_t at = size_t(offset);
            auto entries = length(at);
            if (!entries || *entries > count || at + *entries * refSize > trailer) return false;
            for (uint64_t k = 0; k < *entries; ++k) {
                const uint64_t ref = bigEndian(size_t(at + k * refSize), refSize);
                if (ref >= count) return false;
                const uint64_t keyOffset = bigEndian(size_t(table + ref * offsetSize), offsetSize);
                if (keyOffset >= trailer || !stringWithoutNul(size_t(keyOffset), trailer)) return false;
            }
        }
        return true;
    }

private:
    unsigned byte(size_t at) const { return static_cast<unsigned char>(m_bytes[at]); }
    uint64_t bigEndian(size_t at, unsigned size) const {
        uint64_t value = 0;
        for (unsigned i = 0; i < size; ++i) value = value << 8 | byte(at + i);
        return value;
    }
    // The count of an object whose marker is at `at`; `at` moves past the marker (and the count).
    std::optional<uint64_t> length(size_t& at) const {
        const unsigned info = byte(at) & 0x0F;
        ++at;
        if (info != 0x0F) return info;
        if (at >= m_bytes.size() || (byte(at) >> 4) != 0x1) return std::nullopt;
        const unsigned size = 1u << (byte(at) & 0x0F);
        if (size > 8 || at + 1 + size > m_bytes.size()) return std::nullopt;
        const uint64_t value = bigEndian(at + 1, size);
        at += 1 + size;
        return value;
    }
    bool stringWithoutNul(size_t at, size_t end) const {
        const unsigned type = byte(at) >> 4;
        if (type != 0x5 && type != 0x6) return false;
        auto characters = length(at);
        const uint64_t width = type == 0x5 ? 1 : 2;
        if (!characters || *characters > end || at + *characters * width > end) return false;
        for (uint64_t i = 0; i < *characters; ++i)
            if (bigEndian(size_t(at + i * width), unsigned(width)) == 0) return false;
        return true;
    }

    const std::string& m_bytes;
};

bool looksLikeXml(const std::string& bytes) {
    // libplist's XML reader wants a document; anything else it may misread, so filter first.
    auto start = bytes.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
    return start != std::string::npos && bytes[start] == '<';
}

}  // namespace

std::optional<PlistValue> parsePropertyList(const std::string& bytes) {
    if (bytes.size() < 8 || bytes.size() > UINT32_MAX) return std::nullopt;
    PlistHandle handle;
    if (bytes.compare(0, 6, "bplist") == 0) {
        if (!BinaryKeyCheck(bytes).keysAreSafe()) return std::nullopt;
        plist_from_bin(bytes.data(), uint32_t(bytes.size()), &handle.node);
    } else if (looksLikeXml(bytes)) {
        plist_from_xml(bytes.data(), uint32_t(bytes.size()), &handle.node);
    }
    return fromNode(handle.node, 0);
}

std::string serializeBinaryPropertyList(const PlistValue& value) {
    PlistHandle handle;
    handle.node = toNode(value);
    char* out = nullptr;
    uint32_t length = 0;
    plist_to_bin(handle.node, &out, &length);
    std::string bytes(out ? out : "", out ? length : 0);
    free(out);
    return bytes;
}

}  // namespace Foundation
