#include "ExtensionKit/Protocol.h"

#include <sstream>

namespace ExtensionKit::Protocol {

namespace {

using json = nlohmann::json;

template <typename T> const char* expected();
template <> const char* expected<std::string>() { return "a string"; }
template <> const char* expected<std::optional<std::string>>() { return "a string"; }
template <> const char* expected<bool>() { return "true or false"; }
template <> const char* expected<double>() { return "a number"; }
template <> const char* expected<size_t>() { return "a whole number"; }
template <> const char* expected<std::vector<std::string>>() { return "an array of strings"; }
template <> const char* expected<std::map<std::string, std::string>>() { return "an object of strings"; }
template <> const char* expected<json>() { return "a JSON value"; }

template <typename T>
void read(const json& value, const std::string& key, T& out) {
    try {
        out = value.get<T>();
    } catch (const json::exception&) {
        throw ProtocolError("\"" + key + "\": expected " + expected<T>());
    }
}

void requireObject(const json& j, const std::string& what) {
    if (!j.is_object()) throw ProtocolError(what + ": expected a JSON object");
}

// A field that must be there.
template <typename T>
void required(const json& j, const std::string& key, T& out) {
    if (!j.contains(key)) throw ProtocolError("\"" + key + "\" is missing: expected " + std::string(expected<T>()));
    read(j.at(key), key, out);
}

// A field that keeps its default when absent or null.
template <typename T>
void optional(const json& j, const std::string& key, T& out) {
    if (j.contains(key) && !j.at(key).is_null()) read(j.at(key), key, out);
}

// An enum value; an unknown one names the values that are known.
template <typename E>
E enumValue(const json& value, const std::string& key, std::initializer_list<E> known) {
    const E parsed = value.get<E>();
    if (parsed != E{}) return parsed;
    std::string names;
    for (E e : known) names += (names.empty() ? "" : ", ") + json(e).get<std::string>();
    throw ProtocolError("\"" + key + "\": unknown value " + value.dump().substr(0, 60) + " (expected one of: " + names + ")");
}

constexpr std::initializer_list<LockedEvent> kEvents = {LockedEvent::appear, LockedEvent::disappear, LockedEvent::tap, LockedEvent::unlockOk,
                                                        LockedEvent::unlockFail};

std::vector<LockedEvent> scriptFromText(const std::string& text) {
    std::vector<LockedEvent> events;
    // getline drops a final empty field, so a trailing comma is looked for here.
    std::stringstream list(text.empty() || text.back() != ',' ? text : text + " ");
    for (std::string event; std::getline(list, event, ',');) {
        const auto start = event.find_first_not_of(" \t");
        const auto end = event.find_last_not_of(" \t");
        event = start == std::string::npos ? "" : event.substr(start, end - start + 1);
        events.push_back(enumValue(json(event), "script", kEvents));
    }
    return events;
}

}  // namespace

RequestKind requestKind(const json& request) {
    requireObject(request, "the request");
    if (!request.contains("request")) throw ProtocolError("\"request\" is missing: expected the kind of request");
    return enumValue(request.at("request"), "request",
                     {RequestKind::list, RequestKind::timeline, RequestKind::render, RequestKind::pressControl, RequestKind::intents,
                      RequestKind::performIntent, RequestKind::share, RequestKind::locked});
}

std::vector<LockedEvent> parseScript(const std::string& text) {
    auto events = scriptFromText(text);
    if (events.empty()) throw ProtocolError("\"script\": the script has no events");
    return events;
}

std::string eventName(LockedEvent event) { return json(event).is_string() ? json(event).get<std::string>() : "?"; }

void to_json(json& j, const ListRequest&) { j = {{"request", RequestKind::list}}; }
void to_json(json& j, const IntentsRequest&) { j = {{"request", RequestKind::intents}}; }

void to_json(json& j, const TimelineRequest& r) {
    j = {{"request", RequestKind::timeline}, {"kind", r.kind}, {"timelineRequest", r.timelineRequest}};
    if (r.family) j["family"] = *r.family;
}
void from_json(const json& j, TimelineRequest& r) {
    requireObject(j, "the request");
    required(j, "kind", r.kind);
    optional(j, "family", r.family);
    if (j.contains("timelineRequest") && !j.at("timelineRequest").is_null())
        r.timelineRequest = enumValue(j.at("timelineRequest"), "timelineRequest", {TimelineKind::placeholder, TimelineKind::snapshot, TimelineKind::timeline});
}

constexpr std::initializer_list<RenderingMode> kRenderingModes = {RenderingMode::fullColor, RenderingMode::accented, RenderingMode::vibrant};

void to_json(json& j, const RenderRequest& r) {
    j = {{"request", RequestKind::render}, {"kind", r.kind}};
    if (r.family) j["family"] = *r.family;
    if (r.renderingMode) j["renderingMode"] = *r.renderingMode;
    if (r.colorScheme != ColorScheme::light) j["colorScheme"] = r.colorScheme;
}
void from_json(const json& j, RenderRequest& r) {
    requireObject(j, "the request");
    required(j, "kind", r.kind);
    optional(j, "family", r.family);
    if (j.contains("renderingMode") && !j.at("renderingMode").is_null())
        r.renderingMode = enumValue(j.at("renderingMode"), "renderingMode", kRenderingModes);
    if (j.contains("colorScheme") && !j.at("colorScheme").is_null())
        r.colorScheme = enumValue(j.at("colorScheme"), "colorScheme", {ColorScheme::light, ColorScheme::dark});
}

void to_json(json& j, const PressControlRequest& r) {
    j = {{"request", RequestKind::pressControl}};
    if (r.kind) j["kind"] = *r.kind;
}
void from_json(const json& j, PressControlRequest& r) {
    requireObject(j, "the request");
    optional(j, "kind", r.kind);
}

void to_json(json& j, const PerformIntentRequest& r) { j = {{"request", RequestKind::performIntent}, {"name", r.name}, {"params", r.params}}; }
void from_json(const json& j, PerformIntentRequest& r) {
    requireObject(j, "the request");
    required(j, "name", r.name);
    optional(j, "params", r.params);
}

void to_json(json& j, const Attachment& a) { j = {{"path", a.path}, {"types", a.types}}; }

void to_json(json& j, const ShareRequest& r) {
    j = {{"request", RequestKind::share}, {"attachments", r.attachments}, {"noHostApp", r.noHostApp},
         {"openFails", r.openFails}, {"loadFails", r.loadFails}, {"noItems", r.noItems}, {"overlay", r.overlay}};
}
void from_json(const json& j, ShareRequest& r) {
    requireObject(j, "the request");
    optional(j, "noHostApp", r.noHostApp);
    optional(j, "openFails", r.openFails);
    optional(j, "loadFails", r.loadFails);
    optional(j, "noItems", r.noItems);
    optional(j, "overlay", r.overlay);
    if (!j.contains("attachments") || j.at("attachments").is_null()) return;
    const json& list = j.at("attachments");
    if (!list.is_array()) throw ProtocolError("\"attachments\": expected an array of {\"path\", \"types\"} objects");
    for (size_t i = 0; i < list.size(); ++i) {
        const std::string where = "attachments[" + std::to_string(i) + "]";
        requireObject(list[i], "\"" + where + "\"");
        Attachment attachment;
        required(list[i], "path", attachment.path);
        optional(list[i], "types", attachment.types);
        r.attachments.push_back(std::move(attachment));
    }
}

void to_json(json& j, const LockedRequest& r) {
    j = {{"request", RequestKind::locked}, {"script", r.script}};
}
void from_json(const json& j, LockedRequest& r) {
    requireObject(j, "the request");
    if (!j.contains("script") || j.at("script").is_null()) return;
    const json& script = j.at("script");
    r.script.clear();
    if (script.is_string()) {
        r.script = parseScript(script.get<std::string>());
    } else if (script.is_array()) {
        for (const auto& event : script) r.script.push_back(enumValue(event, "script", kEvents));
    } else {
        throw ProtocolError("\"script\": expected an array of events or a comma-separated text");
    }
    if (r.script.empty()) throw ProtocolError("\"script\": the script has no events");
}

void to_json(json& j, const Surface& s) {
    j = {{"size", {{"width", s.width}, {"height", s.height}}}, {"nodes", s.nodes}, {"elements", s.elements}};
}
void from_json(const json& j, Surface& s) {
    requireObject(j, "the surface");
    if (!j.contains("size") || !j.at("size").is_object()) throw ProtocolError("\"size\" is missing: expected {\"width\", \"height\"}");
    required(j.at("size"), "width", s.width);
    required(j.at("size"), "height", s.height);
    required(j, "nodes", s.nodes);
    if (!s.nodes.is_array()) throw ProtocolError("\"nodes\": expected an array");
    // An extension older than the accessibility tree sends none.
    s.elements = j.contains("elements") ? j.at("elements") : json::array();
    if (!s.elements.is_array()) throw ProtocolError("\"elements\": expected an array");
}

void to_json(json& j, const TimelineAnswer& a) {
    j = {{"request", a.request}, {"kind", a.kind}, {"family", a.family}, {"entries", a.entries}, {"policy", a.policy}};
}
void from_json(const json& j, TimelineAnswer& a) {
    requireObject(j, "the answer");
    if (j.contains("request")) a.request = enumValue(j.at("request"), "request", {TimelineKind::placeholder, TimelineKind::snapshot, TimelineKind::timeline});
    required(j, "kind", a.kind);
    required(j, "family", a.family);
    required(j, "entries", a.entries);
    optional(j, "policy", a.policy);
}

void to_json(json& j, const RenderAnswer& a) {
    j = {{"kind", a.kind}, {"family", a.family}, {"entry", a.entry}, {"renderingMode", a.renderingMode}, {"surface", a.surface}};
}
void from_json(const json& j, RenderAnswer& a) {
    requireObject(j, "the answer");
    required(j, "kind", a.kind);
    required(j, "family", a.family);
    optional(j, "entry", a.entry);
    if (j.contains("renderingMode")) a.renderingMode = enumValue(j.at("renderingMode"), "renderingMode", kRenderingModes);
    if (!j.contains("surface")) throw ProtocolError("\"surface\" is missing");
    from_json(j.at("surface"), a.surface);
}

void to_json(json& j, const ShareMessage& m) { j = {{"at", m.at}, {"key", m.key}, {"text", m.text}}; }
void from_json(const json& j, ShareMessage& m) {
    requireObject(j, "a message");
    required(j, "at", m.at);
    optional(j, "key", m.key);
    required(j, "text", m.text);
}
void to_json(json& j, const ShareCompletion& c) { j = {{"at", c.at}, {"items", c.items}}; }
void from_json(const json& j, ShareCompletion& c) {
    requireObject(j, "the completion");
    required(j, "at", c.at);
    required(j, "items", c.items);
}

void to_json(json& j, const ShareAnswer& a) {
    j = {{"chosenType", a.chosenType}, {"messages", a.messages}, {"opened", a.opened}, {"openAttempted", a.openAttempted},
         {"completed", a.completed}, {"inboxFile", a.inboxFile}, {"surface", a.surface}};
}
void from_json(const json& j, ShareAnswer& a) {
    requireObject(j, "the answer");
    optional(j, "chosenType", a.chosenType);
    if (j.contains("messages")) {
        if (!j.at("messages").is_array()) throw ProtocolError("\"messages\": expected an array");
        for (const auto& m : j.at("messages")) a.messages.push_back(m.get<ShareMessage>());
    }
    optional(j, "opened", a.opened);
    optional(j, "openAttempted", a.openAttempted);
    if (j.contains("completed") && !j.at("completed").is_null()) a.completed = j.at("completed").get<ShareCompletion>();
    optional(j, "inboxFile", a.inboxFile);
    if (!j.contains("surface")) throw ProtocolError("\"surface\" is missing");
    from_json(j.at("surface"), a.surface);
}

}  // namespace ExtensionKit::Protocol
