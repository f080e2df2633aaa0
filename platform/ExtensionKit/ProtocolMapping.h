#pragma once
// How a protocol struct becomes JSON and back: each struct has one table of its fields (beside it
// in Protocol.h), and the writer and the reader both walk that table, so a key is spelled once.
//
//   template <> struct Mapping<Point> {
//       static constexpr const char* what = "a point";  // how an error names the object itself
//       static constexpr auto fields = std::tuple{field("x", &Point::x), field("y", &Point::y)};
//   };
//
// A request's table also has `request`, its kind, which the writer puts in as "request".
//
// The reader throws nothing. It reads the fields in the order of the table and stops at the first
// fault, an Error of kErrorDomain whose text names the field ("x" is missing: expected a number),
// the member or element it is in ("steps[3]": ...), and what was expected there. The writer writes
// into nlohmann::json objects, which keep their keys sorted, so the order of a table never shows
// in the text written.
#include <concepts>
#include <cstddef>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "Foundation/Result.h"

namespace ExtensionKit::Protocol {

// The domain of every fault found in what the other side sent.
inline constexpr const char* kErrorDomain = "ExtensionKit.Protocol";

template <typename T>
struct Mapping {};

template <typename T>
concept Mapped = requires { Mapping<T>::fields; };

namespace mapping {

using nlohmann::json;

template <typename T>
inline constexpr bool isVector = false;
template <typename T>
inline constexpr bool isVector<std::vector<T>> = true;
// The type an optional holds, or the type itself.
template <typename T>
struct Unwrapped {
    using Type = T;
};
template <typename T>
struct Unwrapped<std::optional<T>> {
    using Type = T;
};
template <typename T>
using unwrapped = typename Unwrapped<T>::Type;

// An enum or an optional one, read through the enum's own JSON names.
template <typename M>
concept EnumMember = std::is_enum_v<unwrapped<M>>;
template <typename M>
concept StructMember = Mapped<unwrapped<M>>;
template <typename M>
concept ListMember = isVector<M> && Mapped<typename M::value_type>;
template <typename M>
concept ValueMember = std::same_as<M, std::string> || std::same_as<M, std::optional<std::string>> || std::same_as<M, bool> ||
                      std::same_as<M, double> || std::same_as<M, size_t> || std::same_as<M, std::vector<std::string>> ||
                      std::same_as<M, std::map<std::string, std::string>> || std::same_as<M, json>;

// A member whose value the writer can compare with a new struct's.
template <typename M>
concept Comparable = ValueMember<M> || EnumMember<M>;

}  // namespace mapping

// What an absent field means.
enum class Presence {
    required,   // a fault
    optional,   // absent or null: the member keeps its default
    omittable,  // absent: the member keeps its default; null is read as a value, and refused
};

// How the writer puts a field in.
enum class Writing {
    always,         // an empty optional as null
    unlessDefault,  // left out while the member holds what a new struct holds
    nullWhenEmpty,  // an empty container as null
};

// How a fault inside a member object or an array element is named.
enum class Nesting {
    named,   // after the member: "result": "url": expected a string, "items[2]": ...
    passed,  // as the inner object names it, for members whose faults were always reported so
};

template <typename S, typename M>
struct Member {
    M S::*pointer;
    constexpr M& of(S& s) const { return s.*pointer; }
    constexpr const M& of(const S& s) const { return s.*pointer; }
};

// A member of a member, for a struct that the JSON keeps flat.
template <typename S, typename Inner, typename M>
struct MemberOfMember {
    Inner S::*outer;
    M Inner::*inner;
    constexpr M& of(S& s) const { return (s.*outer).*inner; }
    constexpr const M& of(const S& s) const { return (s.*outer).*inner; }
};

// One row of a table: the key, the member it holds, and how it is read and written. The defaults
// are a required field, always written, whose faults are named after it.
template <typename S, typename M, typename Access>
struct Field {
    using Type = M;
    const char* name;
    Access access;
    Presence presence = Presence::required;
    Writing writing = Writing::always;
    Nesting nesting = Nesting::named;
    const char* expects = nullptr;                          // what a missing field's fault says; nullptr: from the type, "": nothing
    bool (*applies)(const S&) = nullptr;                    // a field that only some values of the struct have
    Foundation::Result<void> (*reads)(const nlohmann::json&, M&) = nullptr;  // a field read its own way
    bool isArray = false;                                   // a JSON member that must be an array

    constexpr Field optional() const { return with([](Field& f) { f.presence = Presence::optional; }); }
    constexpr Field omittable() const { return with([](Field& f) { f.presence = Presence::omittable; }); }
    constexpr Field unlessDefault() const {
        static_assert(mapping::Comparable<M>, "left out when default: the member must be a value or an enum");
        return with([](Field& f) { f.writing = Writing::unlessDefault; });
    }
    constexpr Field nullWhenEmpty() const {
        static_assert(requires(const M& m) { m.empty(); }, "null when empty: the member must be a container");
        return with([](Field& f) { f.writing = Writing::nullWhenEmpty; });
    }
    constexpr Field faultsAsTheyAre() const { return with([](Field& f) { f.nesting = Nesting::passed; }); }
    constexpr Field expecting(const char* text) const {
        Field f = *this;
        f.expects = text;
        return f;
    }
    constexpr Field when(bool (*predicate)(const S&)) const {
        Field f = *this;
        f.applies = predicate;
        return f;
    }
    constexpr Field readBy(Foundation::Result<void> (*reader)(const nlohmann::json&, M&)) const {
        Field f = *this;
        f.reads = reader;
        return f;
    }
    constexpr Field array() const {
        static_assert(std::is_same_v<M, nlohmann::json>, "only a JSON member is checked for being an array");
        return with([](Field& f) { f.isArray = true; });
    }

private:
    template <typename Change>
    constexpr Field with(Change change) const {
        Field f = *this;
        change(f);
        return f;
    }
};

template <typename S, typename M>
constexpr Field<S, M, Member<S, M>> field(const char* name, M S::*member) {
    return {name, {member}};
}
template <typename S, typename Inner, typename M>
constexpr Field<S, M, MemberOfMember<S, Inner, M>> field(const char* name, Inner S::*outer, M Inner::*inner) {
    return {name, {outer, inner}};
}

// Fields of the struct itself that the JSON keeps in an object of their own ("size": {"width",
// "height"}). Absent or not an object, it is missing; a fault inside is named by its own key.
template <typename... Fields>
struct Group {
    const char* name;
    const char* expects;
    std::tuple<Fields...> fields;
};
template <typename... Fields>
constexpr Group<Fields...> group(const char* name, const char* expects, Fields... fields) {
    return {name, expects, {fields...}};
}

namespace mapping {

Foundation::Error fault(std::string text);
// `inner` said of the member or element `place` ("result", "items[2]").
Foundation::Error within(const std::string& place, const Foundation::Error& inner);
Foundation::Error missing(const char* key, const std::string& expected);
Foundation::Error wrongType(const char* key, const std::string& expected);
// "unknown value "x" (expected one of: a, b)" for a value that names none of `names`.
Foundation::Error unknownValue(const char* key, const json& value, const std::string& names);

// What a value of type M is said to be in a fault.
template <typename M>
std::string expectedText() {
    if constexpr (std::same_as<M, std::string> || std::same_as<M, std::optional<std::string>>) return "a string";
    else if constexpr (std::same_as<M, bool>) return "true or false";
    else if constexpr (std::same_as<M, double>) return "a number";
    else if constexpr (std::same_as<M, size_t>) return "a whole number";
    else if constexpr (std::same_as<M, std::vector<std::string>>) return "an array of strings";
    else if constexpr (std::same_as<M, std::map<std::string, std::string>>) return "an object of strings";
    else if constexpr (std::same_as<M, json>) return "a JSON value";
    else if constexpr (StructMember<M>) return "an object";
    else return "an array";
}

// The names of an enum's values. Every enum of the protocol counts up from unknown = 0 without a
// gap, and unknown alone has no name (it writes as null).
template <typename E>
std::string namesOf() {
    std::string names;
    for (int i = 1;; ++i) {
        const json name = static_cast<E>(i);
        if (!name.is_string()) return names;
        names += (names.empty() ? "" : ", ") + name.get<std::string>();
    }
}

template <typename E>
Foundation::Result<E> enumValue(const json& value, const char* key) {
    const E parsed = value.get<E>();  // the enum's from_json: a text it does not know is unknown, never an exception
    if (parsed != E{}) return parsed;
    return unknownValue(key, value, namesOf<E>());
}

// A plain value, checked before it is taken.
template <typename M>
bool readValue(const json& value, M& out) {
    if constexpr (std::same_as<M, std::optional<std::string>>) {
        if (value.is_null()) out.reset();
        else if (value.is_string()) out = value.get_ref<const std::string&>();
        else return false;
    } else if constexpr (std::same_as<M, std::string>) {
        if (!value.is_string()) return false;
        out = value.get_ref<const std::string&>();
    } else if constexpr (std::same_as<M, bool>) {
        if (!value.is_boolean()) return false;
        out = value.get<bool>();
    } else if constexpr (std::same_as<M, double>) {
        if (!value.is_number()) return false;
        out = value.get<double>();
    } else if constexpr (std::same_as<M, size_t>) {
        // A count is a whole number from 0: -2 and 2.5 are refused, not converted.
        if (!value.is_number_unsigned()) return false;
        out = value.get<size_t>();
    } else if constexpr (std::same_as<M, std::vector<std::string>>) {
        if (!value.is_array()) return false;
        for (const auto& element : value)
            if (!element.is_string()) return false;
        out = value.get<std::vector<std::string>>();
    } else if constexpr (std::same_as<M, std::map<std::string, std::string>>) {
        if (!value.is_object()) return false;
        for (const auto& element : value)
            if (!element.is_string()) return false;
        out = value.get<std::map<std::string, std::string>>();
    } else {
        out = value;
    }
    return true;
}

template <Mapped S>
Foundation::Result<S> readMessage(const json& j);

template <typename S, typename M, typename Access>
Foundation::Result<void> readPresent(const json& value, M& out, const Field<S, M, Access>& f) {
    if (f.reads) return f.reads(value, out);
    if constexpr (ValueMember<M>) {
        if (!readValue(value, out)) return wrongType(f.name, expectedText<M>());
        if constexpr (std::same_as<M, json>)
            if (f.isArray && !out.is_array()) return wrongType(f.name, "an array");
        return {};
    } else if constexpr (EnumMember<M>) {
        auto parsed = enumValue<unwrapped<M>>(value, f.name);
        if (!parsed) return parsed.error();
        out = *parsed;
        return {};
    } else if constexpr (StructMember<M>) {
        auto read = readMessage<unwrapped<M>>(value);
        if (!read) return f.nesting == Nesting::named ? within(f.name, read.error()) : read.error();
        out = std::move(read).release();
        return {};
    } else if constexpr (ListMember<M>) {
        if (!value.is_array()) return wrongType(f.name, "an array");
        out.clear();
        for (size_t i = 0; i < value.size(); ++i) {
            auto read = readMessage<typename M::value_type>(value[i]);
            if (!read) return f.nesting == Nesting::named ? within(std::string(f.name) + "[" + std::to_string(i) + "]", read.error()) : read.error();
            out.push_back(std::move(read).release());
        }
        return {};
    } else {
        // A member of any other type comes with its own reader (readBy), so this is never reached.
        VERIFY(f.reads != nullptr);
        return {};
    }
}

template <typename S, typename M, typename Access>
Foundation::Result<void> readField(const json& object, S& s, const Field<S, M, Access>& f) {
    if (f.applies && !f.applies(s)) return {};
    const auto found = object.find(f.name);
    if (found == object.end()) {
        if (f.presence != Presence::required) return {};
        if (f.expects) return missing(f.name, f.expects);
        if constexpr (EnumMember<M>) {
            return missing(f.name, "one of: " + namesOf<unwrapped<M>>());
        } else {
            return missing(f.name, expectedText<M>());
        }
    }
    if (found->is_null() && f.presence == Presence::optional) return {};
    return readPresent(*found, f.access.of(s), f);
}

template <typename S, typename Tuple>
Foundation::Result<void> readFields(const json& object, S& s, const Tuple& fields);

template <typename S, typename... Fields>
Foundation::Result<void> readField(const json& object, S& s, const Group<Fields...>& g) {
    const auto found = object.find(g.name);
    if (found == object.end() || !found->is_object()) return missing(g.name, g.expects);
    return readFields(*found, s, g.fields);
}

template <typename S, typename Tuple>
Foundation::Result<void> readFields(const json& object, S& s, const Tuple& fields) {
    Foundation::Result<void> result;
    std::apply([&](const auto&... f) { (void)((result = readField(object, s, f)).ok() && ...); }, fields);
    return result;
}

template <Mapped S>
Foundation::Result<S> readMessage(const json& j) {
    if (!j.is_object()) return fault(std::string(Mapping<S>::what) + ": expected a JSON object");
    S value;
    if (auto read = readFields(j, value, Mapping<S>::fields); !read) return read.error();
    return value;
}

template <typename S, typename M, typename Access>
void writeField(json& object, const S& s, const Field<S, M, Access>& f) {
    if (f.applies && !f.applies(s)) return;
    const M& member = f.access.of(s);
    if constexpr (mapping::Comparable<M>)
        if (f.writing == Writing::unlessDefault && member == f.access.of(S{})) return;
    if constexpr (requires(const M& m) { m.empty(); }) {
        if (f.writing == Writing::nullWhenEmpty && member.empty()) {
            object[f.name] = nullptr;
            return;
        }
    }
    object[f.name] = member;
}

template <typename S, typename Tuple>
void writeFields(json& object, const S& s, const Tuple& fields);

template <typename S, typename... Fields>
void writeField(json& object, const S& s, const Group<Fields...>& g) {
    json inner = json::object();
    writeFields(inner, s, g.fields);
    object[g.name] = std::move(inner);
}

template <typename S, typename Tuple>
void writeFields(json& object, const S& s, const Tuple& fields) {
    std::apply([&](const auto&... f) { (writeField(object, s, f), ...); }, fields);
}

template <Mapped S>
json writeMessage(const S& s) {
    json object = json::object();
    if constexpr (requires { Mapping<S>::request; }) object["request"] = Mapping<S>::request;
    writeFields(object, s, Mapping<S>::fields);
    return object;
}

}  // namespace mapping

// Every protocol struct converts to JSON (nlohmann::json(value), j["x"] = value) through its table.
template <Mapped T>
void to_json(nlohmann::json& j, const T& value) {
    j = mapping::writeMessage(value);
}

}  // namespace ExtensionKit::Protocol
