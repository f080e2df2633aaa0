#pragma once
// What the system and an extension say to each other: one JSON request on the extension's
// standard input, one JSON answer on its standard output. Every request and answer is a struct
// here with the table of its JSON fields beside it (ProtocolMapping.h walks the tables both
// ways); no other code spells a request's keys.
//
// Reading checks every field and throws nothing: a missing field, a field of the wrong type or an
// unknown value is an Error (kErrorDomain) naming the field and what was expected, which an
// extension answers as {"error": "bad request: TEXT"} with exit status 1.
#include <cstddef>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "ExtensionKit/ProtocolMapping.h"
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
Foundation::Result<RequestKind> requestKind(const nlohmann::json& request);

// The most events a locked script plays: a person at the view finder makes a few dozen; past this
// a script only costs time and a longer answer.
constexpr std::size_t kMaxScriptEvents = 500;
// A comma-separated script ("appear, tap"); an error for an unknown event, none at all, or too many.
Foundation::Result<std::vector<LockedEvent>> parseScript(const std::string& text);

// The fields read their own way: the script as an array of events or as one text, and the
// attachments, whose faults have always been named by the attachment's own fields.
Foundation::Result<void> readScript(const nlohmann::json& value, std::vector<LockedEvent>& script);
struct Attachment;
Foundation::Result<void> readAttachments(const nlohmann::json& value, std::vector<Attachment>& attachments);

struct ListRequest {};
template <>
struct Mapping<ListRequest> {
    static constexpr const char* what = "the request";
    static constexpr RequestKind request = RequestKind::list;
    static constexpr auto fields = std::tuple{};
};

struct IntentsRequest {};
template <>
struct Mapping<IntentsRequest> {
    static constexpr const char* what = "the request";
    static constexpr RequestKind request = RequestKind::intents;
    static constexpr auto fields = std::tuple{};
};

struct TimelineRequest {
    std::string kind;
    std::optional<std::string> family;  // the widget's first family when absent
    TimelineKind timelineRequest = TimelineKind::timeline;
};
template <>
struct Mapping<TimelineRequest> {
    using T = TimelineRequest;
    static constexpr const char* what = "the request";
    static constexpr RequestKind request = RequestKind::timeline;
    static constexpr auto fields = std::tuple{field("kind", &T::kind), field("family", &T::family).optional().unlessDefault(),
                                              field("timelineRequest", &T::timelineRequest).optional()};
};

struct RenderRequest {
    std::string kind;
    std::optional<std::string> family;
    // What the system draws the widget as; when absent, vibrant for accessory families and full
    // colour for the others, as the iPhone's Lock Screen and Home Screen do.
    std::optional<RenderingMode> renderingMode;
    ColorScheme colorScheme = ColorScheme::light;  // the Home Screen's appearance
    // The entry drawn: the timeline's current one, or the placeholder or snapshot entry.
    TimelineKind timelineRequest = TimelineKind::timeline;
};
template <>
struct Mapping<RenderRequest> {
    using T = RenderRequest;
    static constexpr const char* what = "the request";
    static constexpr RequestKind request = RequestKind::render;
    static constexpr auto fields = std::tuple{field("kind", &T::kind), field("family", &T::family).optional().unlessDefault(),
                                              field("renderingMode", &T::renderingMode).optional().unlessDefault(),
                                              field("colorScheme", &T::colorScheme).optional().unlessDefault(),
                                              field("timelineRequest", &T::timelineRequest).optional().unlessDefault()};
};

struct PressControlRequest {
    std::optional<std::string> kind;  // the bundle's control when absent
};
template <>
struct Mapping<PressControlRequest> {
    static constexpr const char* what = "the request";
    static constexpr RequestKind request = RequestKind::pressControl;
    static constexpr auto fields = std::tuple{field("kind", &PressControlRequest::kind).optional().unlessDefault()};
};

struct PerformIntentRequest {
    std::string name;
    std::map<std::string, std::string> params;
};
template <>
struct Mapping<PerformIntentRequest> {
    static constexpr const char* what = "the request";
    static constexpr RequestKind request = RequestKind::performIntent;
    static constexpr auto fields = std::tuple{field("name", &PerformIntentRequest::name), field("params", &PerformIntentRequest::params).optional()};
};

struct Attachment {
    std::string path;
    std::vector<std::string> types;  // what the file's extension declares when empty
};
template <>
struct Mapping<Attachment> {
    static constexpr const char* what = "an attachment";
    static constexpr auto fields = std::tuple{field("path", &Attachment::path), field("types", &Attachment::types).optional()};
};

struct ShareRequest {
    std::vector<Attachment> attachments;
    bool noHostApp = false;
    bool openFails = false;
    bool loadFails = false;
    bool noItems = false;
    bool overlay = true;  // lay the overlay out for the answer; without it no text is measured
};
template <>
struct Mapping<ShareRequest> {
    using T = ShareRequest;
    static constexpr const char* what = "the request";
    static constexpr RequestKind request = RequestKind::share;
    // The switches are read before the attachments.
    static constexpr auto fields = std::tuple{field("noHostApp", &T::noHostApp).optional(), field("openFails", &T::openFails).optional(),
                                              field("loadFails", &T::loadFails).optional(), field("noItems", &T::noItems).optional(),
                                              field("overlay", &T::overlay).optional(),
                                              field("attachments", &T::attachments).optional().readBy(readAttachments)};
};

struct LockedRequest {
    // As an array of events, or as one comma-separated text.
    std::vector<LockedEvent> script{LockedEvent::appear};
};
template <>
struct Mapping<LockedRequest> {
    static constexpr const char* what = "the request";
    static constexpr RequestKind request = RequestKind::locked;
    static constexpr auto fields = std::tuple{field("script", &LockedRequest::script).optional().readBy(readScript)};
};

// A drawn surface in every answer that draws one: its size in points, its node list and its
// accessibility elements in the order VoiceOver visits them.
struct Surface {
    double width = 0;
    double height = 0;
    nlohmann::json nodes = nlohmann::json::array();
    nlohmann::json elements = nlohmann::json::array();
};
template <>
struct Mapping<Surface> {
    static constexpr const char* what = "the surface";
    // An extension older than the accessibility tree sends no elements.
    static constexpr auto fields = std::tuple{
        group("size", R"({"width", "height"})", field("width", &Surface::width), field("height", &Surface::height)),
        field("nodes", &Surface::nodes).array(), field("elements", &Surface::elements).omittable().array()};
};

struct TimelineAnswer {
    TimelineKind request = TimelineKind::timeline;
    std::string kind;
    std::string family;
    nlohmann::json entries = nlohmann::json::array();
    std::optional<std::string> policy;
};
template <>
struct Mapping<TimelineAnswer> {
    using T = TimelineAnswer;
    static constexpr const char* what = "the answer";
    static constexpr auto fields = std::tuple{field("request", &T::request).omittable(), field("kind", &T::kind), field("family", &T::family),
                                              field("entries", &T::entries), field("policy", &T::policy).optional()};
};

struct RenderAnswer {
    std::string kind;
    std::string family;
    nlohmann::json entry;
    RenderingMode renderingMode = RenderingMode::fullColor;
    Surface surface;
    std::optional<std::string> widgetURL;  // what a tap hands the host app where no Link takes it
};
template <>
struct Mapping<RenderAnswer> {
    using T = RenderAnswer;
    static constexpr const char* what = "the answer";
    static constexpr auto fields = std::tuple{field("kind", &T::kind), field("family", &T::family), field("entry", &T::entry).optional(),
                                              field("renderingMode", &T::renderingMode).omittable(),
                                              field("surface", &T::surface).expecting("").faultsAsTheyAre(),
                                              field("widgetURL", &T::widgetURL).optional().unlessDefault()};
};

struct ShareMessage {
    double at = 0;
    std::optional<std::string> key;
    std::string text;
};
template <>
struct Mapping<ShareMessage> {
    static constexpr const char* what = "a message";
    static constexpr auto fields = std::tuple{field("at", &ShareMessage::at), field("key", &ShareMessage::key).optional(), field("text", &ShareMessage::text)};
};

struct ShareCompletion {
    double at = 0;
    size_t items = 0;
};
template <>
struct Mapping<ShareCompletion> {
    static constexpr const char* what = "the completion";
    static constexpr auto fields = std::tuple{field("at", &ShareCompletion::at), field("items", &ShareCompletion::items)};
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
template <>
struct Mapping<ShareAnswer> {
    using T = ShareAnswer;
    static constexpr const char* what = "the answer";
    static constexpr auto fields = std::tuple{field("chosenType", &T::chosenType).optional(), field("messages", &T::messages).omittable().faultsAsTheyAre(),
                                              field("opened", &T::opened).optional(), field("openAttempted", &T::openAttempted).optional(),
                                              field("completed", &T::completed).optional().faultsAsTheyAre(), field("inboxFile", &T::inboxFile).optional(),
                                              field("surface", &T::surface).expecting("").faultsAsTheyAre()};
};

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
template <>
struct Mapping<ListItem> {
    using T = ListItem;
    static constexpr const char* what = "an item";
    static constexpr auto isWidget = [](const T& i) { return i.type == ItemType::widget; };
    static constexpr auto isControl = [](const T& i) { return i.type != ItemType::widget; };
    static constexpr auto fields = std::tuple{field("kind", &T::kind), field("type", &T::type).expecting("widget or control"),
                                              field("displayName", &T::displayName), field("description", &T::description),
                                              field("families", &T::families).when(isWidget), field("title", &T::title).when(isControl),
                                              field("systemImage", &T::systemImage).when(isControl), field("action", &T::action).when(isControl)};
};

struct ListAnswer {
    std::vector<ListItem> items;
};
template <>
struct Mapping<ListAnswer> {
    static constexpr const char* what = "the answer";
    static constexpr auto fields = std::tuple{field("items", &ListAnswer::items)};
};

struct PressControlAnswer {
    std::string control;
    std::string performed;  // the intent the button performed
    std::optional<std::string> opened;
};
template <>
struct Mapping<PressControlAnswer> {
    using T = PressControlAnswer;
    static constexpr const char* what = "the answer";
    static constexpr auto fields = std::tuple{field("control", &T::control), field("performed", &T::performed), field("opened", &T::opened).optional()};
};

// An intent as its extension declares it to the system.
struct IntentParameter {
    std::string name;
    std::string title;
    std::vector<std::string> supportedValues;
    std::optional<std::string> value;
};
template <>
struct Mapping<IntentParameter> {
    using T = IntentParameter;
    static constexpr const char* what = "a parameter";
    static constexpr auto fields = std::tuple{field("name", &T::name), field("title", &T::title), field("supportedValues", &T::supportedValues),
                                              field("value", &T::value).optional()};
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
template <>
struct Mapping<IntentDescription> {
    using T = IntentDescription;
    static constexpr const char* what = "an intent";
    static constexpr auto fields = std::tuple{field("name", &T::name),
                                              field("title", &T::title),
                                              field("description", &T::description).optional(),
                                              field("openAppWhenRun", &T::openAppWhenRun),
                                              field("isDiscoverable", &T::isDiscoverable),
                                              field("authenticationPolicy", &T::authenticationPolicy),
                                              field("supportedModes", &T::supportedModes),
                                              field("allowedExecutionTargets", &T::allowedExecutionTargets),
                                              field("parameterSummary", &T::parameterSummary).optional(),
                                              field("persistentIdentifier", &T::persistentIdentifier),
                                              field("kind", &T::kind),
                                              field("parameters", &T::parameters)};
};

struct IntentsAnswer {
    std::vector<IntentDescription> intents;
};
template <>
struct Mapping<IntentsAnswer> {
    static constexpr const char* what = "the answer";
    static constexpr auto fields = std::tuple{field("intents", &IntentsAnswer::intents)};
};

struct IntentResultDescription {
    bool performedOnMainThread = false;
    std::optional<std::string> opensIntent;  // the intent the result opens
    std::optional<std::string> url;          // and the URL that one opened
};
template <>
struct Mapping<IntentResultDescription> {
    using T = IntentResultDescription;
    static constexpr const char* what = "the result";
    static constexpr auto fields = std::tuple{field("performedOnMainThread", &T::performedOnMainThread), field("opensIntent", &T::opensIntent).optional(),
                                              field("url", &T::url).optional().unlessDefault()};
};

struct PerformIntentAnswer {
    std::string intent;
    std::optional<std::string> opened;
    bool openedApp = false;
    IntentResultDescription result;
};
template <>
struct Mapping<PerformIntentAnswer> {
    using T = PerformIntentAnswer;
    static constexpr const char* what = "the answer";
    static constexpr auto fields = std::tuple{field("intent", &T::intent), field("opened", &T::opened).optional(), field("openedApp", &T::openedApp),
                                              field("result", &T::result)};
};

// A locked launch: the view finder's state after each event of the script, where its icon and
// label sit, the user activities it handed to the system, and the screen as it ends.
struct Point {
    double x = 0, y = 0;
};
template <>
struct Mapping<Point> {
    static constexpr const char* what = "a point";
    static constexpr auto fields = std::tuple{field("x", &Point::x), field("y", &Point::y)};
};

struct Frame {
    double x = 0, y = 0, width = 0, height = 0;
};
template <>
struct Mapping<Frame> {
    static constexpr const char* what = "a frame";
    static constexpr auto fields = std::tuple{field("x", &Frame::x), field("y", &Frame::y), field("width", &Frame::width), field("height", &Frame::height)};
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
template <>
struct Mapping<LockedStep> {
    using T = LockedStep;
    using View = ViewFinderState;
    static constexpr const char* what = "a step";
    // The view's state sits beside the event, not in an object of its own.
    static constexpr auto fields = std::tuple{field("event", &T::event).expecting("an event"),
                                              field("isLaunching", &T::view, &View::isLaunching),
                                              field("hasAutoLaunched", &T::view, &View::hasAutoLaunched),
                                              field("showError", &T::view, &View::showError),
                                              field("camera", &T::view, &View::camera),
                                              field("openRequests", &T::openRequests),
                                              field("label", &T::label).optional().unlessDefault()};
};

struct UserActivityDescription {
    std::string type;
    std::optional<std::string> url;
    std::map<std::string, std::string> userInfo;
};
template <>
struct Mapping<UserActivityDescription> {
    using T = UserActivityDescription;
    static constexpr const char* what = "an activity";
    static constexpr auto fields = std::tuple{field("type", &T::type), field("url", &T::url).optional(), field("userInfo", &T::userInfo).optional().nullWhenEmpty()};
};

struct LockedAnswer {
    double width = 0, height = 0;  // the screen, in points
    std::optional<Frame> icon;
    std::optional<Point> labelCenter;
    std::vector<LockedStep> steps;
    std::vector<UserActivityDescription> activities;
    Surface surface;
};
template <>
struct Mapping<LockedAnswer> {
    using T = LockedAnswer;
    static constexpr const char* what = "the answer";
    static constexpr auto fields = std::tuple{group("screen", R"({"width", "height"})", field("width", &T::width), field("height", &T::height)),
                                              field("icon", &T::icon).optional(), field("labelCenter", &T::labelCenter).optional(),
                                              field("steps", &T::steps), field("activities", &T::activities), field("surface", &T::surface)};
};

// The text of an error answer ({"error": TEXT}); none for any other answer.
std::optional<std::string> errorIn(const nlohmann::json& answer);

// A request or answer of type T read from JSON, or the error that names the field at fault.
// Nothing is thrown.
template <typename T>
Foundation::Result<T> decode(const nlohmann::json& json) {
    if constexpr (Mapped<T>) {
        return mapping::readMessage<T>(json);
    } else {
        // A struct of the caller's own (a page's request body), read by its own from_json, which
        // reports a fault the way nlohmann does: still an error, never a crash.
        try {
            T value;
            from_json(json, value);
            return value;
        } catch (const nlohmann::json::exception& error) {
            return Foundation::Error::withDescription(std::string("unexpected JSON: ") + error.what());
        }
    }
}

// Names of the values, for messages and the command line.
std::string eventName(LockedEvent event);

}  // namespace ExtensionKit::Protocol
