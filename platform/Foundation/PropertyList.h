#pragma once
// Property-list values, read from binary or XML files and written as binary.
//
// Values come back exactly as they were stored: integers over the whole signed and unsigned
// 64-bit range, dates as the file's own seconds from 2001-01-01, strings as UTF-8 bytes (NUL and
// invalid sequences kept), data as bytes. Nesting is limited to kMaxPlistDepth levels; a deeper
// file counts as damaged, so that no reader, writer or comparison needs more stack than that.
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Foundation/Result.h"

namespace Foundation {

// Well above what other writers produce (Python's plistlib stops near 1,000 levels).
inline constexpr size_t kMaxPlistDepth = 2048;
inline constexpr double kReferenceDateSince1970 = 978307200.0;

struct PlistDate {
    double secondsSinceReferenceDate = 0;  // from 2001-01-01 00:00:00 UTC, as the files keep it

    static PlistDate since1970(double seconds) { return PlistDate{seconds - kReferenceDateSince1970}; }
    double secondsSince1970() const { return secondsSinceReferenceDate + kReferenceDateSince1970; }
    bool operator==(const PlistDate&) const = default;
};
struct PlistData {
    std::vector<uint8_t> bytes;
    bool operator==(const PlistData&) const = default;
};
// An integer from 2^63 to 2^64 - 1: binary files keep these in sixteen bytes.
struct PlistUnsigned {
    uint64_t value = 0;
    bool operator==(const PlistUnsigned&) const = default;
};

class PlistValue;
using PlistArray = std::vector<PlistValue>;
using PlistDictionary = std::map<std::string, PlistValue>;

class PlistValue {
public:
    using Storage = std::variant<std::string, int64_t, PlistUnsigned, double, bool, PlistDate, PlistData, PlistArray, PlistDictionary>;

    PlistValue() : m_storage(std::string()) {}
    PlistValue(const char* text) : m_storage(std::string(text)) {}
    PlistValue(std::string text) : m_storage(std::move(text)) {}
    PlistValue(int value) : m_storage(int64_t(value)) {}
    PlistValue(int64_t value) : m_storage(value) {}
    // Unsigned values that fit a signed integer are kept as one, so each number has one form.
    PlistValue(uint64_t value) : m_storage(value <= uint64_t(INT64_MAX) ? Storage(int64_t(value)) : Storage(PlistUnsigned{value})) {}
    PlistValue(double value) : m_storage(value) {}
    PlistValue(bool value) : m_storage(value) {}
    PlistValue(PlistDate value) : m_storage(value) {}
    PlistValue(PlistData value) : m_storage(std::move(value)) {}
    PlistValue(PlistArray value) : m_storage(std::move(value)) {}
    PlistValue(PlistDictionary value) : m_storage(std::move(value)) {}

    template <typename T> bool is() const { return std::holds_alternative<T>(m_storage); }
    template <typename T> const T* get() const { return std::get_if<T>(&m_storage); }
    template <typename T> T* get() { return std::get_if<T>(&m_storage); }
    const Storage& storage() const { return m_storage; }

    // Doubles compare by their bits, so that NaN equals itself and a round trip can be checked.
    bool operator==(const PlistValue& other) const;

private:
    Storage m_storage;
};

// Parses binary or XML property-list bytes; an error that says why for anything else.
Result<PlistValue> parsePropertyList(std::string_view bytes);
Result<PlistValue> parseBinaryPropertyList(std::string_view bytes);
Result<PlistValue> parseXMLPropertyList(std::string_view bytes);

// A binary property list read where it lies, for walking a large file without building its values
// (which take several times the file's size). open() makes every check parseBinaryPropertyList
// makes, with the same errors, so what the view then reads cannot fail. Objects are numbers into
// the file's table; a container named twice is walked twice, as the parsed value would hold it
// twice. The bytes must outlive the view.
class BinaryPropertyListReader;
class BinaryPropertyListView {
public:
    using Object = uint64_t;
    enum class Kind { scalar, string, data, array, dictionary };

    [[nodiscard]] static Result<BinaryPropertyListView> open(std::string_view bytes);

    Object top() const;
    Kind kind(Object object) const;
    // Items of an array, entries of a dictionary; a dictionary's keys may repeat, in file order.
    uint64_t count(Object container) const;
    Object item(Object array, uint64_t index) const;
    Object key(Object dictionary, uint64_t index) const;
    Object value(Object dictionary, uint64_t index) const;
    // A string's bytes as the parsed value holds them: in the file for an ASCII string, decoded
    // into `storage` for a UTF-16 one.
    std::string_view string(Object object, std::string& storage) const;
    std::span<const uint8_t> data(Object object) const;
    // A number, boolean or date.
    PlistValue scalar(Object object) const;

private:
    std::shared_ptr<BinaryPropertyListReader> m_reader;
};

// The binary form; fails only for a value nested deeper than kMaxPlistDepth.
Result<std::string> serializeBinaryPropertyList(const PlistValue& value);

// How deeply a value nests: 1 for a scalar or an empty container.
size_t plistDepth(const PlistValue& value);

}  // namespace Foundation
