#pragma once
// What the system and an extension say to each other: one JSON request on the extension's
// standard input, one JSON answer on its standard output. Every request and answer is a struct
// here with its JSON mapping beside it; no other code spells a request's keys.
//
// Reading a request checks every field: a missing field, a field of the wrong type or an unknown
// value throws ProtocolError naming the field and what was expected, which the extension answers
// as {"error": TEXT} with exit status 1.
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace nlohmann {
// An absent optional is JSON null.
template <typename T>
struct adl_serializer<std::optional<T>> {
    static void to_json(json& j, const std::optional<T>& value) {
        if (value) j = *value;
        else j = nullptr;
    }
    static void from_json(const json& j, std::optional<T>& value) {
        if (j.is_null()) value.reset();
        else value = j.get<T>();
    }
};
}  // namespace nlohmann

namespace ExtensionKit::Protocol {

struct ProtocolError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The first value of each enum stands for a text that names none of the others.
enum class RequestKind { unknown, list, timeline, render, pressControl, intents, performIntent, share, locked };
NLOHMANN_JSON_SERIALIZE_ENUM(RequestKind, {{RequestKind::unknown, nullptr}, {RequestKind::list, "list"}, {RequestKind::timeline, "timeline"},
                                           {RequestKind::render, "render"}, {RequestKind::pressControl, "pressControl"},
                                           {RequestKind::intents, "intents"}, {RequestKind::performIntent, "performIntent"},
                                           {RequestKind::share, "share"}, {RequestKind::locked, "locked"}})

enum class TimelineKind { unknown, placeholder, snapshot, timeline };
NLOHMANN_JSON_SERIALIZE_ENUM(TimelineKind, {{TimelineKind::unknown, nullptr}, {TimelineKind::placeholder, "placeholder"},
                                            {TimelineKind::snapshot, "snapshot"}, {TimelineKind::timeline, "timeline"}})

// How the system draws a widget: as it is (Home Screen), tinted (the Home Screen's tinted
// appearance), or as a monochrome vibrant material (the iPhone Lock Screen).
enum class RenderingMode { unknown, fullColor, accented, vibrant };
NLOHMANN_JSON_SERIALIZE_ENUM(RenderingMode, {{RenderingMode::unknown, nullptr}, {RenderingMode::fullColor, "fullColor"},
                                             {RenderingMode::accented, "accented"}, {RenderingMode::vibrant, "vibrant"}})

enum class ColorScheme { unknown, light, dark };
NLOHMANN_JSON_SERIALIZE_ENUM(ColorScheme, {{ColorScheme::unknown, nullptr}, {ColorScheme::light, "light"}, {ColorScheme::dark, "dark"}})

enum class LockedEvent { unknown, appear, disappear, tap, unlockOk, unlockFail };
NLOHMANN_JSON_SERIALIZE_ENUM(LockedEvent, {{LockedEvent::unknown, nullptr}, {LockedEvent::appear, "appear"}, {LockedEvent::disappear, "disappear"},
                                           {LockedEvent::tap, "tap"}, {LockedEvent::unlockOk, "unlock-ok"}, {LockedEvent::unlockFail, "unlock-fail"}})

// The kind of a request, read before the rest of it.
RequestKind requestKind(const nlohmann::json& request);

struct ListRequest {};
struct IntentsRequest {};
struct TimelineRequest {
    std::string kind;
    std::optional<std::string> family;  // the widget's first family when absent
    TimelineKind timelineRequest = TimelineKind::timeline;
};
struct RenderRequest {
    std::string kind;
    std::optional<std::string> family;
    // What the system draws the widget as; when absent, vibrant for accessory families and full
    // colour for the others, as the iPhone's Lock Screen and Home Screen do.
    std::optional<RenderingMode> renderingMode;
    ColorScheme colorScheme = ColorScheme::light;  // the Home Screen's appearance
};
struct PressControlRequest {
    std::optional<std::string> kind;  // the bundle's control when absent
};
struct PerformIntentRequest {
    std::string name;
    std::map<std::string, std::string> params;
};
struct Attachment {
    std::string path;
    std::vector<std::string> types;  // what the file's extension declares when empty
};
struct ShareRequest {
    std::vector<Attachment> attachments;
    bool noHostApp = false;
    bool openFails = false;
    bool loadFails = false;
    bool noItems = false;
    bool overlay = true;  // lay the overlay out for the answer; without it no text is measured
};
struct LockedRequest {
    // As an array of events, or as one comma-separated text.
    std::vector<LockedEvent> script{LockedEvent::appear};
};

void to_json(nlohmann::json& j, const ListRequest&);
void to_json(nlohmann::json& j, const IntentsRequest&);
void to_json(nlohmann::json& j, const TimelineRequest& r);
void from_json(const nlohmann::json& j, TimelineRequest& r);
void to_json(nlohmann::json& j, const RenderRequest& r);
void from_json(const nlohmann::json& j, RenderRequest& r);
void to_json(nlohmann::json& j, const PressControlRequest& r);
void from_json(const nlohmann::json& j, PressControlRequest& r);
void to_json(nlohmann::json& j, const PerformIntentRequest& r);
void from_json(const nlohmann::json& j, PerformIntentRequest& r);
void to_json(nlohmann::json& j, const Attachment& a);
void to_json(nlohmann::json& j, const ShareRequest& r);
void from_json(const nlohmann::json& j, ShareRequest& r);
void to_json(nlohmann::json& j, const LockedRequest& r);
void from_json(const nlohmann::json& j, LockedRequest& r);

// A request of type T; ProtocolError when it is not one.
template <typename T>
T parseRequest(const nlohmann::json& request) {
    T parsed;
    from_json(request, parsed);
    return parsed;
}

// A drawn surface in every answer that draws one: its size in points, its node list and its
// accessibility elements in the order VoiceOver visits them.
struct Surface {
    double width = 0;
    double height = 0;
    nlohmann::json nodes = nlohmann::json::array();
    nlohmann::json elements = nlohmann::json::array();
};
void to_json(nlohmann::json& j, const Surface& s);
void from_json(const nlohmann::json& j, Surface& s);

struct TimelineAnswer {
    TimelineKind request = TimelineKind::timeline;
    std::string kind;
    std::string family;
    nlohmann::json entries = nlohmann::json::array();
    std::optional<std::string> policy;
};
void to_json(nlohmann::json& j, const TimelineAnswer& a);
void from_json(const nlohmann::json& j, TimelineAnswer& a);

struct RenderAnswer {
    std::string kind;
    std::string family;
    nlohmann::json entry;
    RenderingMode renderingMode = RenderingMode::fullColor;
    Surface surface;
};
void to_json(nlohmann::json& j, const RenderAnswer& a);
void from_json(const nlohmann::json& j, RenderAnswer& a);

struct ShareMessage {
    double at = 0;
    std::optional<std::string> key;
    std::string text;
};
struct ShareCompletion {
    double at = 0;
    size_t items = 0;
};
struct ShareAnswer {
    std::optional<std::string> chosenType;
    std::vector<ShareMessage> messages;
    std::optional<std::string> opened;
    bool openAttempted = false;
    std::optional<ShareCompletion> completed;
    std::optional<std::string> inboxFile;  // the file this share wrote into the inbox, as the extension says
    Surface surface;
};
void to_json(nlohmann::json& j, const ShareMessage& m);
void from_json(const nlohmann::json& j, ShareMessage& m);
void to_json(nlohmann::json& j, const ShareCompletion& c);
void from_json(const nlohmann::json& j, ShareCompletion& c);
void to_json(nlohmann::json& j, const ShareAnswer& a);
void from_json(const nlohmann::json& j, ShareAnswer& a);

// Names of the values, for messages and the command line.
std::string eventName(LockedEvent event);
// A comma-separated script ("appear, tap"); ProtocolError for an unknown event or none at all.
std::vector<LockedEvent> parseScript(const std::string& text);

}  // namespace ExtensionKit::Protocol
