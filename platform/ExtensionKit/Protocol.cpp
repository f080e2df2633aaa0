#include "ExtensionKit/Protocol.h"

#include <sstream>
#include <type_traits>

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
    // nlohmann converts -2 or 2.5 to a count without a word; a count is a whole number from 0.
    if constexpr (std::is_same_v<T, size_t>)
        if (!value.is_number_unsigned()) throw ProtocolError("\"" + key + "\": expected " + expected<T>());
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

// An array of structs, each read by its from_json; an error names the element it is in.
template <typename T>
void requiredList(const json& j, const std::string& key, std::vector<T>& out) {
    if (!j.contains(key)) throw ProtocolError("\"" + key + "\" is missing: expected an array");
    const json& list = j.at(key);
    if (!list.is_array()) throw ProtocolError("\"" + key + "\": expected an array");
    out.clear();
    for (size_t i = 0; i < list.size(); ++i) {
        try {
            T element;
            from_json(list[i], element);
            out.push_back(std::move(element));
        } catch (const ProtocolError& error) {
            throw ProtocolError("\"" + key + "[" + std::to_string(i) + "]\": " + error.what());
        }
    }
}

// A struct member read by its from_json; an error names the member it is in.
template <typename T>
void requiredObject(const json& j, const std::string& key, T& out) {
    if (!j.contains(key)) throw ProtocolError("\"" + key + "\" is missing: expected an object");
    try {
        from_json(j.at(key), out);
    } catch (const ProtocolError& error) {
        throw ProtocolError("\"" + key + "\": " + error.what());
    }
}

// The same, where null stands for none.
template <typename T>
void optionalObject(const json& j, const std::string& key, std::optional<T>& out) {
    if (!j.contains(key) || j.at(key).is_null()) return out.reset();
    T value;
    requiredObject(j, key, value);
    out = std::move(value);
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

std::optional<std::string> errorIn(const json& answer) {
    if (!answer.is_object() || !answer.contains("error")) return std::nullopt;
    const json& error = answer.at("error");
    return error.is_string() ? error.get<std::string>() : error.dump();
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

void to_json(json& j, const ListItem& i) {
    j = {{"kind", i.kind}, {"type", i.type}, {"displayName", i.displayName}, {"description", i.description}};
    if (i.type == ItemType::widget) {
        j["families"] = i.families;
    } else {
        j["title"] = i.title;
        j["systemImage"] = i.systemImage;
        j["action"] = i.action;
    }
}
void from_json(const json& j, ListItem& i) {
    requireObject(j, "an item");
    required(j, "kind", i.kind);
    if (!j.contains("type")) throw ProtocolError("\"type\" is missing: expected widget or control");
    i.type = enumValue(j.at("type"), "type", {ItemType::widget, ItemType::control});
    required(j, "displayName", i.displayName);
    required(j, "description", i.description);
    if (i.type == ItemType::widget) {
        required(j, "families", i.families);
    } else {
        required(j, "title", i.title);
        required(j, "systemImage", i.systemImage);
        required(j, "action", i.action);
    }
}
void to_json(json& j, const ListAnswer& a) { j = {{"items", a.items}}; }
void from_json(const json& j, ListAnswer& a) {
    requireObject(j, "the answer");
    requiredList(j, "items", a.items);
}

void to_json(json& j, const PressControlAnswer& a) { j = {{"control", a.control}, {"performed", a.performed}, {"opened", a.opened}}; }
void from_json(const json& j, PressControlAnswer& a) {
    requireObject(j, "the answer");
    required(j, "control", a.control);
    required(j, "performed", a.performed);
    optional(j, "opened", a.opened);
}

void to_json(json& j, const IntentParameter& p) {
    j = {{"name", p.name}, {"title", p.title}, {"supportedValues", p.supportedValues}, {"value", p.value}};
}
void from_json(const json& j, IntentParameter& p) {
    requireObject(j, "a parameter");
    required(j, "name", p.name);
    required(j, "title", p.title);
    required(j, "supportedValues", p.supportedValues);
    optional(j, "value", p.value);
}
void to_json(json& j, const IntentDescription& d) {
    j = {{"name", d.name},
         {"title", d.title},
         {"description", d.description},
         {"openAppWhenRun", d.openAppWhenRun},
         {"isDiscoverable", d.isDiscoverable},
         {"authenticationPolicy", d.authenticationPolicy},
         {"supportedModes", d.supportedModes},
         {"allowedExecutionTargets", d.allowedExecutionTargets},
         {"parameterSummary", d.parameterSummary},
         {"persistentIdentifier", d.persistentIdentifier},
         {"kind", d.kind},
         {"parameters", d.parameters}};
}
void from_json(const json& j, IntentDescription& d) {
    requireObject(j, "an intent");
    required(j, "name", d.name);
    required(j, "title", d.title);
    optional(j, "description", d.description);
    required(j, "openAppWhenRun", d.openAppWhenRun);
    required(j, "isDiscoverable", d.isDiscoverable);
    required(j, "authenticationPolicy", d.authenticationPolicy);
    required(j, "supportedModes", d.supportedModes);
    required(j, "allowedExecutionTargets", d.allowedExecutionTargets);
    optional(j, "parameterSummary", d.parameterSummary);
    required(j, "persistentIdentifier", d.persistentIdentifier);
    required(j, "kind", d.kind);
    requiredList(j, "parameters", d.parameters);
}
void to_json(json& j, const IntentsAnswer& a) { j = {{"intents", a.intents}}; }
void from_json(const json& j, IntentsAnswer& a) {
    requireObject(j, "the answer");
    requiredList(j, "intents", a.intents);
}

void to_json(json& j, const IntentResultDescription& r) {
    j = {{"performedOnMainThread", r.performedOnMainThread}, {"opensIntent", r.opensIntent}};
    if (r.url) j["url"] = *r.url;
}
void from_json(const json& j, IntentResultDescription& r) {
    requireObject(j, "the result");
    required(j, "performedOnMainThread", r.performedOnMainThread);
    optional(j, "opensIntent", r.opensIntent);
    optional(j, "url", r.url);
}
void to_json(json& j, const PerformIntentAnswer& a) {
    j = {{"intent", a.intent}, {"opened", a.opened}, {"openedApp", a.openedApp}, {"result", a.result}};
}
void from_json(const json& j, PerformIntentAnswer& a) {
    requireObject(j, "the answer");
    required(j, "intent", a.intent);
    optional(j, "opened", a.opened);
    required(j, "openedApp", a.openedApp);
    requiredObject(j, "result", a.result);
}

void to_json(json& j, const Point& p) { j = {{"x", p.x}, {"y", p.y}}; }
void from_json(const json& j, Point& p) {
    requireObject(j, "a point");
    required(j, "x", p.x);
    required(j, "y", p.y);
}
void to_json(json& j, const Frame& f) { j = {{"x", f.x}, {"y", f.y}, {"width", f.width}, {"height", f.height}}; }
void from_json(const json& j, Frame& f) {
    requireObject(j, "a frame");
    required(j, "x", f.x);
    required(j, "y", f.y);
    required(j, "width", f.width);
    required(j, "height", f.height);
}
void to_json(json& j, const LockedStep& s) {
    j = {{"isLaunching", s.view.isLaunching}, {"hasAutoLaunched", s.view.hasAutoLaunched}, {"showError", s.view.showError},
         {"camera", s.view.camera}, {"event", eventName(s.event)}, {"openRequests", s.openRequests}};
    if (s.label) j["label"] = *s.label;
}
void from_json(const json& j, LockedStep& s) {
    requireObject(j, "a step");
    if (!j.contains("event")) throw ProtocolError("\"event\" is missing: expected an event");
    s.event = enumValue(j.at("event"), "event", kEvents);
    required(j, "isLaunching", s.view.isLaunching);
    required(j, "hasAutoLaunched", s.view.hasAutoLaunched);
    required(j, "showError", s.view.showError);
    required(j, "camera", s.view.camera);
    required(j, "openRequests", s.openRequests);
    optional(j, "label", s.label);
}
void to_json(json& j, const UserActivityDescription& a) {
    j = {{"type", a.type}, {"url", a.url}, {"userInfo", a.userInfo.empty() ? json() : json(a.userInfo)}};
}
void from_json(const json& j, UserActivityDescription& a) {
    requireObject(j, "an activity");
    required(j, "type", a.type);
    optional(j, "url", a.url);
    optional(j, "userInfo", a.userInfo);
}
void to_json(json& j, const LockedAnswer& a) {
    j = {{"screen", {{"width", a.width}, {"height", a.height}}},
         {"icon", a.icon ? json(*a.icon) : json()},
         {"labelCenter", a.labelCenter ? json(*a.labelCenter) : json()},
         {"surface", a.surface},
         {"steps", a.steps},
         {"activities", a.activities}};
}
void from_json(const json& j, LockedAnswer& a) {
    requireObject(j, "the answer");
    if (!j.contains("screen") || !j.at("screen").is_object()) throw ProtocolError("\"screen\" is missing: expected {\"width\", \"height\"}");
    required(j.at("screen"), "width", a.width);
    required(j.at("screen"), "height", a.height);
    optionalObject(j, "icon", a.icon);
    optionalObject(j, "labelCenter", a.labelCenter);
    requiredList(j, "steps", a.steps);
    requiredList(j, "activities", a.activities);
    requiredObject(j, "surface", a.surface);
}

}  // namespace ExtensionKit::Protocol
