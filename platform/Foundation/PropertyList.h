#pragma once
// Property-list values, read from binary or XML files and written as binary.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace Foundation {

// Dates are kept in whole seconds plus microseconds from 2001-01-01 in 32 bits: from 1932 to 2069.
inline constexpr double kEarliestPlistDate = 978307200.0 - 2147483648.0;
inline constexpr double kLatestPlistDate = 978307200.0 + 2147483647.0;

struct PlistDate {
    double secondsSince1970 = 0;
    bool operator==(const PlistDate&) const = default;
};
struct PlistData {
    std::vector<uint8_t> bytes;
    bool operator==(const PlistData&) const = default;
};

class PlistValue;
using PlistArray = std::vector<PlistValue>;
using PlistDictionary = std::map<std::string, PlistValue>;

class PlistValue {
public:
    using Storage = std::variant<std::string, int64_t, double, bool, PlistDate, PlistData, PlistArray, PlistDictionary>;

    PlistValue() : m_storage(std::string()) {}
    PlistValue(const char* text) : m_storage(std::string(text)) {}
    PlistValue(std::string text) : m_storage(std::move(text)) {}
    PlistValue(int value) : m_storage(int64_t(value)) {}
    PlistValue(int64_t value) : m_storage(value) {}
    PlistValue(double value) : m_storage(value) {}
    PlistValue(bool value) : m_storage(value) {}
    PlistValue(PlistDate value) : m_storage(value) {}
    PlistValue(PlistData value) : m_storage(std::move(value)) {}
    PlistValue(PlistArray value) : m_storage(std::move(value)) {}
    PlistValue(PlistDictionary value) : m_storage(std::move(value)) {}

    template <typename T> bool is() const { return std::holds_alternative<T>(m_storage); }
    template <typename T> const T* get() const { return std::get_if<T>(&m_storage); }
    const Storage& storage() const { return m_storage; }

    bool operator==(const PlistValue& other) const { return m_storage == other.m_storage; }

private:
    Storage m_storage;
};

// Parses binary or XML property-list bytes; none for anything that is not a property list.
std::optional<PlistValue> parsePropertyList(const std::string& bytes);
std::string serializeBinaryPropertyList(const PlistValue& value);

}  // namespace Foundation
