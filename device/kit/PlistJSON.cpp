#include "kit/PlistJSON.h"

#include "Foundation/PhoneStorage.h"
#include "Foundation/UserDefaults.h"
#include "kit/TextFile.h"
#include "HostAppContract.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <ostream>
#include <span>
#include <type_traits>

#include "Foundation/Base64.h"
#include "Foundation/Unicode.h"

namespace device {

using namespace Foundation;

namespace {

// The dates Python's plistlib can write: years 1 to 9999.
constexpr double kEarliestDate = -62135596800.0, kLatestDate = 253402300800.0;

Error refused(const std::string& why) { return Error::withDescription(why); }
Error nestsTooDeep() { return refused("the value nests deeper than " + std::to_string(kMaxPlistDepth) + " levels"); }

Result<PlistValue> convert(const nlohmann::json& json, size_t depth) {
    // Containers are what nests, by the same rule as the property-list readers and writer.
    const bool tooDeep = depth > kMaxPlistDepth;
    switch (json.type()) {
    case nlohmann::json::value_t::string: return PlistValue(json.get<std::string>());
    case nlohmann::json::value_t::boolean: return PlistValue(json.get<bool>());
    case nlohmann::json::value_t::number_integer: return PlistValue(json.get<int64_t>());
    case nlohmann::json::value_t::number_unsigned: return PlistValue(json.get<uint64_t>());
    case nlohmann::json::value_t::number_float: {
        double value = json.get<double>();
        if (!std::isfinite(value)) return refused("numbers must be finite");
        return PlistValue(value);
    }
    case nlohmann::json::value_t::array: {
        if (tooDeep) return nestsTooDeep();
        PlistArray array;
        array.reserve(json.size());
        for (const auto& item : json) array.push_back(TRY(convert(item, depth + 1)));
        return PlistValue(std::move(array));
    }
    case nlohmann::json::value_t::object: {
        if (json.size() == 1 && json.contains("date") && json["date"].is_number()) {
            const double seconds = json["date"].get<double>();
            if (!std::isfinite(seconds) || seconds < kEarliestDate || seconds >= kLatestDate)
                return refused("a date must lie between the years 1 and 9999");
            return PlistValue(PlistDate::since1970(seconds));
        }
        if (json.size() == 1 && json.contains("data") && json["data"].is_string()) {
            auto bytes = base64Decode(json["data"].get<std::string>());
            if (!bytes) return refused("\"data\" must be base64");
            return PlistValue(PlistData{std::move(*bytes)});
        }
        if (tooDeep) return nestsTooDeep();
        PlistDictionary dict;
        for (const auto& [key, item] : json.items()) dict.emplace(key, TRY(convert(item, depth + 1)));
        return PlistValue(std::move(dict));
    }
    case nlohmann::json::value_t::null: return refused("null has no property-list form; use `settings unset` to remove a key");
    default: return refused("this JSON value has no property-list form");
    }
}

}  // namespace

nlohmann::json plistToJSON(const PlistValue& value) {
    struct Visitor {
        nlohmann::json operator()(const std::string& s) const { return validUTF8(s); }
        nlohmann::json operator()(int64_t n) const { return n; }
        nlohmann::json operator()(PlistUnsigned n) const { return n.value; }
        nlohmann::json operator()(double d) const { return d; }
        nlohmann::json operator()(bool b) const { return b; }
        nlohmann::json operator()(const PlistDate& d) const { return {{"date", d.secondsSince1970()}}; }
        nlohmann::json operator()(const PlistData& d) const { return {{"data", base64Encode(d.bytes)}}; }
        nlohmann::json operator()(const PlistArray& a) const {
            nlohmann::json array = nlohmann::json::array();
            for (const auto& item : a) array.push_back(plistToJSON(item));
            return array;
        }
        nlohmann::json operator()(const PlistDictionary& d) const {
            nlohmann::json object = nlohmann::json::object();
            for (const auto& [key, item] : d) object[validUTF8(key)] = plistToJSON(item);
            return object;
        }
    };
    return std::visit(Visitor{}, value.storage());
}

Result<PlistValue> plistFromJSON(const nlohmann::json& json, size_t depth) { return convert(json, depth); }

namespace {

// Pieces are written in runs of this size, so output costs a buffer, not a copy of the value.
constexpr size_t kChunk = 48 * 1024;

class JSONWriter {
public:
    JSONWriter(std::ostream& out, int indent) : m_out(out), m_indent(indent) {}

    void value(const PlistValue& value, int level) {
        if (const auto* text = value.get<std::string>()) return string(*text);
        if (const auto* data = value.get<PlistData>()) return wrapped("data", level, [&] { base64(data->bytes); });
        if (const auto* date = value.get<PlistDate>()) return wrapped("date", level, [&] { json(date->secondsSince1970(), level + 1); });
        if (const auto* array = value.get<PlistArray>()) {
            if (array->empty()) return raw("[]");
            raw("[");
            for (size_t i = 0; i < array->size(); ++i) {
                if (i) raw(",");
                newline(level + 1);
                this->value((*array)[i], level + 1);
            }
            newline(level);
            return raw("]");
        }
        if (const auto* dict = value.get<PlistDictionary>()) {
            // Keys are shown as valid UTF-8 and sorted as JSON objects sort them; a key that only
            // differed in invalid bytes shows the later value, as one JSON object can hold one.
            std::map<std::string, const PlistValue*> shown;
            for (const auto& [key, item] : *dict) shown.insert_or_assign(validUTF8(key), &item);
            return object(shown, level);
        }
        json(plistToJSON(value), level);  // numbers and booleans: as the JSON library prints them
    }

    template <typename Map>
    void object(const Map& members, int level) {
        bool first = true;
        for (const auto& [key, item] : members) objectMember(key, item, level, first);
        objectEnd(level, first);
    }

    void value(PlistInPlace value, int level) {
        const auto& view = *value.view;
        switch (view.kind(value.object)) {
        case BinaryPropertyListView::Kind::string: {
            std::string decoded;
            return string(view.string(value.object, decoded));
        }
        case BinaryPropertyListView::Kind::data: return wrapped("data", level, [&] { base64(view.data(value.object)); });
        case BinaryPropertyListView::Kind::scalar: return this->value(view.scalar(value.object), level);
        case BinaryPropertyListView::Kind::array: {
            const uint64_t count = view.count(value.object);
            if (count == 0) return raw("[]");
            raw("[");
            for (uint64_t i = 0; i < count; ++i) {
                if (i) raw(",");
                newline(level + 1);
                this->value(PlistInPlace{&view, view.item(value.object, i)}, level + 1);
            }
            newline(level);
            return raw("]");
        }
        case BinaryPropertyListView::Kind::dictionary: {
            bool first = true;
            forEachEntry(value, KeyOrder::shown, [&](std::string_view key, PlistInPlace item) { objectMember(key, item, level, first); });
            return objectEnd(level, first);
        }
        }
    }

    void json(const nlohmann::json& json, int level) {
        std::string text = json.dump(m_indent, ' ', false, nlohmann::json::error_handler_t::replace);
        if (m_indent >= 0 && level > 0) {
            // Strings in JSON hold no raw line breaks, so every one is between two elements.
            const std::string indented = "\n" + std::string(size_t(m_indent * level), ' ');
            for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + indented.size()))
                text.replace(at, 1, indented);
        }
        raw(text);
    }

private:
    template <typename Item>
    void objectMember(std::string_view key, const Item& item, int level, bool& first) {
        raw(first ? "{" : ",");
        first = false;
        newline(level + 1);
        string(key);
        raw(m_indent < 0 ? ":" : ": ");
        member(item, level + 1);
    }
    void objectEnd(int level, bool empty) {
        if (empty) return raw("{}");
        newline(level);
        raw("}");
    }

    void member(const PlistValue* item, int level) { value(*item, level); }
    void member(PlistInPlace item, int level) { value(item, level); }
    void member(const JSONMember& item, int level) {
        std::visit([&](const auto& alternative) {
            if constexpr (std::is_same_v<std::decay_t<decltype(alternative)>, nlohmann::json>) json(alternative, level);
            else member(alternative, level);
        }, item);
    }

    void raw(std::string_view text) { m_out.write(text.data(), std::streamsize(text.size())); }
    void newline(int level) {
        if (m_indent < 0) return;
        raw("\n");
        m_out << std::string(size_t(m_indent * level), ' ');
    }

    // {"name": ...} around one member, as a date or data is shown.
    template <typename Body>
    void wrapped(std::string_view name, int level, Body&& body) {
        raw("{");
        newline(level + 1);
        raw("\"");
        raw(name);
        raw(m_indent < 0 ? "\":" : "\": ");
        body();
        newline(level);
        raw("}");
    }

    void base64(std::span<const uint8_t> bytes) {
        raw("\"");
        // Whole groups of three bytes per run, so only the last run is padded.
        for (size_t at = 0; at < bytes.size(); at += kChunk) {
            const size_t count = std::min(kChunk, bytes.size() - at);
            raw(base64Encode(bytes.subspan(at, count)));
        }
        raw("\"");
    }

    // A string as the JSON library escapes it (UTF-8 kept, control characters escaped): runs of
    // plain characters go out as they are, straight from the value.
    void string(std::string_view text) {
        std::string valid;
        if (!isValidUTF8(text)) text = valid = validUTF8(text);
        raw("\"");
        size_t plain = 0;
        for (size_t at = 0; at < text.size(); ++at) {
            const auto byte = static_cast<unsigned char>(text[at]);
            if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
            raw(text.substr(plain, at - plain));
            plain = at + 1;
            switch (byte) {
            case '"': raw("\\\""); break;
            case '\\': raw("\\\\"); break;
            case '\b': raw("\\b"); break;
            case '\f': raw("\\f"); break;
            case '\n': raw("\\n"); break;
            case '\r': raw("\\r"); break;
            case '\t': raw("\\t"); break;
            default: {
                static constexpr char kHex[] = "0123456789abcdef";
                const char escaped[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
                raw(std::string_view(escaped, sizeof escaped));
            }
            }
        }
        raw(text.substr(plain));
        raw("\"");
    }

    std::ostream& m_out;
    int m_indent;
};

}  // namespace

void writePlistJSON(std::ostream& out, const PlistValue& value, int indent, int level) { JSONWriter(out, indent).value(value, level); }

void writePlistJSON(std::ostream& out, PlistInPlace value, int indent, int level) { JSONWriter(out, indent).value(value, level); }

void forEachEntry(PlistInPlace dictionary, KeyOrder order, const std::function<void(std::string_view key, PlistInPlace value)>& each) {
    const auto& view = *dictionary.view;
    // Sixteen bytes an entry, sorted in place: a suite of many short strings is mostly entries, and
    // its file holds each in about thirty. Keys of 4 GiB or dictionaries of 2^32 entries do not fit
    // a file that is read whole.
    struct Entry {
        const char* key;
        uint32_t size;
        uint32_t index;  // in the file, which decides between equal keys
        std::string_view text() const { return {key, size}; }
    };
    // Keys that are not the file's own bytes (UTF-16 ones, and keys made valid UTF-8 to be shown) are
    // kept end to end in a buffer sized before it is filled: a string object and an allocation each
    // would cost more than the entry itself, for every key of a suite written in another script.
    // A key object is decoded once however many entries name it, so a file that names one long key
    // over and over holds it once, as its parsed dictionary would.
    const uint64_t count = view.count(dictionary.object);
    std::vector<Entry> entries;
    entries.reserve(size_t(count));
    for (uint64_t i = 0; i < count; ++i) entries.push_back(Entry{nullptr, 0, uint32_t(i)});
    const auto keyObject = [&](const Entry& entry) { return view.key(dictionary.object, entry.index); };
    std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) { return keyObject(a) < keyObject(b); });
    const auto namesTheKeyBefore = [&](size_t at) { return at > 0 && keyObject(entries[at]) == keyObject(entries[at - 1]); };
    std::string storage;
    size_t decodedSize = 0;
    for (size_t at = 0; at < entries.size(); ++at) {
        if (namesTheKeyBefore(at)) continue;
        const std::string_view key = view.string(keyObject(entries[at]), storage);
        if (key.data() == storage.data()) decodedSize += key.size();
    }
    std::string decoded;
    decoded.reserve(decodedSize);
    const auto keep = [](std::string& buffer, std::string_view text) {
        const size_t at = buffer.size();
        buffer += text;  // within what was reserved, so earlier keys do not move
        return std::string_view(buffer).substr(at);
    };
    for (size_t at = 0; at < entries.size(); ++at) {
        if (namesTheKeyBefore(at)) {
            entries[at].key = entries[at - 1].key;
            entries[at].size = entries[at - 1].size;
            continue;
        }
        std::string_view key = view.string(keyObject(entries[at]), storage);
        if (key.data() == storage.data()) key = keep(decoded, key);
        entries[at].key = key.data();
        entries[at].size = uint32_t(key.size());
    }
    // The last of equal keys wins, as it does when a parsed dictionary is filled in file order.
    const auto keepLast = [&](auto sameKey) {
        auto kept = entries.begin();
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (std::next(it) != entries.end() && sameKey(*it, *std::next(it))) continue;
            *kept++ = *it;
        }
        entries.erase(kept, entries.end());
    };
    const auto sameText = [](const Entry& a, const Entry& b) { return a.text() == b.text(); };
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.text() != b.text() ? a.text() < b.text() : a.index < b.index; });
    keepLast(sameText);
    const bool allValid = std::all_of(entries.begin(), entries.end(), [](const Entry& e) { return isValidUTF8(e.text()); });
    std::string shownKeys;  // what the entries' shown keys point into, so it lives as long as they do
    if (order == KeyOrder::shown && !allValid) {
        size_t shownSize = 0;
        for (const auto& entry : entries)
            if (!isValidUTF8(entry.text())) shownSize += validUTF8(entry.text()).size();
        shownKeys.reserve(shownSize);
        for (auto& entry : entries) {
            if (isValidUTF8(entry.text())) continue;
            const std::string_view shown = keep(shownKeys, validUTF8(entry.text()));
            entry.key = shown.data();
            entry.size = uint32_t(shown.size());
        }
        // Stable: among keys shown alike, the later in stored order stays later and wins.
        std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.text() < b.text(); });
        keepLast(sameText);
    }
    for (const auto& entry : entries) each(entry.text(), PlistInPlace{&view, view.value(dictionary.object, entry.index)});
}

void writeJSONObject(std::ostream& out, const std::map<std::string, JSONMember>& members, int indent) {
    JSONWriter(out, indent).object(members, 0);
}

nlohmann::json currentSettings() {
    auto settings = appGroupSettingsJSON();
    return settings ? std::move(*settings) : nlohmann::json{{"unreadable", settings.error().localizedDescription}};
}

Foundation::Result<nlohmann::json> appGroupSettingsJSON() {
    nlohmann::json values = nlohmann::json::object();
    auto suite = Foundation::UserDefaults::initWithSuiteName(quorvel::kAppGroup);
    if (!suite) return values;
    const auto contents = TRY(suite->contents());
    for (const auto& [key, value] : contents.values) values[key] = plistToJSON(value);
    return values;
}

Foundation::Result<void> writeAppGroupSettings(const std::string& deviceDirectory, const nlohmann::json& settings) {
    if (!settings.is_object()) return Foundation::Error::withDescription("the settings are not an object of the suite's values");
    auto suite = Foundation::UserDefaults::initWithSuiteName(quorvel::kAppGroup, Foundation::PhoneStorage(deviceDirectory));
    if (!suite) return Foundation::Error::withDescription("the phone in " + deviceDirectory + " has no settings suite for " + quorvel::kAppGroup);
    Foundation::PlistDictionary values;
    for (const auto& [key, value] : settings.items()) {
        auto plist = plistFromJSON(value, kValueDepthInSuite);
        if (!plist) return Foundation::Error::withDescription("the setting " + key + ": " + plist.error().localizedDescription);
        values[key] = std::move(*plist);
    }
    // The whole suite in one file, written once and not made durable: the phone is a scratch phone
    // of this run, which nothing else reads until its extensions start.
    const auto bytes = TRY(Foundation::serializeBinaryPropertyList(Foundation::PlistValue(std::move(values))));
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(suite->path()).parent_path(), ec);
    return writeTextFile(suite->path(), bytes);
}

}  // namespace device
