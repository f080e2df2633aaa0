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

#include "Foundation/Result.h"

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

// The widget extension's bundle, in order: each widget with its families, and the control.
enum class ItemType { unknown, widget, control };
NLOHMANN_JSON_SERIALIZE_ENUM(ItemType, {{ItemType::unknown, nullptr}, {ItemType::widget, "widget"}, {ItemType::control, "control"}})
struct ListItem {
    std::string kind;
    ItemType type = ItemType::widget;
    std::string displayName;
    std::string description;
    std::vector<std::string> families;       // a widget's
    std::string title, systemImage, action;  // a control's button and the intent it performs
};
struct ListAnswer {
    std::vector<ListItem> items;
};
void to_json(nlohmann::json& j, const ListItem& i);
void from_json(const nlohmann::json& j, ListItem& i);
void to_json(nlohmann::json& j, const ListAnswer& a);
void from_json(const nlohmann::json& j, ListAnswer& a);

struct PressControlAnswer {
    std::string control;
    std::string performed;  // the intent the button performed
    std::optional<std::string> opened;
};
void to_json(nlohmann::json& j, const PressControlAnswer& a);
void from_json(const nlohmann::json& j, PressControlAnswer& a);

// An intent as its extension declares it to the system.
struct IntentParameter {
    std::string name;
    std::string title;
    std::vector<std::string> supportedValues;
    std::optional<std::string> value;
};
struct IntentDescription {
    std::string name;
    std::string title;
    std::optional<std::string> description;
    bool openAppWhenRun = false;
    bool isDiscoverable = true;
    std::string authenticationPolicy;
    std::string supportedModes;
    std::vector<std::string> allowedExecutionTargets;
    std::optional<std::string> parameterSummary;
    std::string persistentIdentifier;
    std::string kind;  // "AppIntent", "OpenIntent" or "CameraCaptureIntent"
    std::vector<IntentParameter> parameters;
};
struct IntentsAnswer {
    std::vector<IntentDescription> intents;
};
void to_json(nlohmann::json& j, const IntentParameter& p);
void from_json(const nlohmann::json& j, IntentParameter& p);
void to_json(nlohmann::json& j, const IntentDescription& d);
void from_json(const nlohmann::json& j, IntentDescription& d);
void to_json(nlohmann::json& j, const IntentsAnswer& a);
void from_json(const nlohmann::json& j, IntentsAnswer& a);

struct IntentResultDescription {
    bool performedOnMainThread = false;
    std::optional<std::string> opensIntent;  // the intent the result opens
    std::optional<std::string> url;          // and the URL that one opened
};
struct PerformIntentAnswer {
    std::string intent;
    std::optional<std::string> opened;
    bool openedApp = false;
    IntentResultDescription result;
};
void to_json(nlohmann::json& j, const IntentResultDescription& r);
void from_json(const nlohmann::json& j, IntentResultDescription& r);
void to_json(nlohmann::json& j, const PerformIntentAnswer& a);
void from_json(const nlohmann::json& j, PerformIntentAnswer& a);

// A locked launch: the view finder's state after each event of the script, where its icon and
// label sit, the user activities it handed to the system, and the screen as it ends.
struct Point {
    double x = 0, y = 0;
};
struct Frame {
    double x = 0, y = 0, width = 0, height = 0;
};
struct ViewFinderState {
    bool isLaunching = false;
    bool hasAutoLaunched = false;
    bool showError = false;
    std::vector<std::string> camera;  // what was asked of the camera since the last step
};
struct LockedStep {
    LockedEvent event = LockedEvent::appear;
    ViewFinderState view;
    size_t openRequests = 0;
    std::optional<std::string> label;  // the text on the screen, when there is one
};
struct UserActivityDescription {
    std::string type;
    std::optional<std::string> url;
    std::map<std::string, std::string> userInfo;
};
struct LockedAnswer {
    double width = 0, height = 0;  // the screen, in points
    std::optional<Frame> icon;
    std::optional<Point> labelCenter;
    std::vector<LockedStep> steps;
    std::vector<UserActivityDescription> activities;
    Surface surface;
};
void to_json(nlohmann::json& j, const Point& p);
void from_json(const nlohmann::json& j, Point& p);
void to_json(nlohmann::json& j, const Frame& f);
void from_json(const nlohmann::json& j, Frame& f);
void to_json(nlohmann::json& j, const LockedStep& s);
void from_json(const nlohmann::json& j, LockedStep& s);
void to_json(nlohmann::json& j, const UserActivityDescription& a);
void from_json(const nlohmann::json& j, UserActivityDescription& a);
void to_json(nlohmann::json& j, const LockedAnswer& a);
void from_json(const nlohmann::json& j, LockedAnswer& a);

// The text of an error answer ({"error": TEXT}); none for any other answer.
std::optional<std::string> errorIn(const nlohmann::json& answer);

// An answer (or request) of type T read from JSON, or the error that names the field at fault.
// Nothing is thrown: this is how code outside the protocol reads what the other side said.
template <typename T>
Foundation::Result<T> decode(const nlohmann::json& json) {
    try {
        T value;
        from_json(json, value);
        return value;
    } catch (const ProtocolError& error) {
        return Foundation::Error::withDescription(error.what());
    } catch (const nlohmann::json::exception& error) {
        // The mappings check every field, so this is a gap in them; still an error, never a crash.
        return Foundation::Error::withDescription(std::string("unexpected JSON: ") + error.what());
    }
}

// Names of the values, for messages and the command line.
std::string eventName(LockedEvent event);
// A comma-separated script ("appear, tap"); ProtocolError for an unknown event or none at all.
std::vector<LockedEvent> parseScript(const std::string& text);

}  // namespace ExtensionKit::Protocol
