// The extension protocol's JSON: what each struct is written as, byte for byte (the device tool's
// --json output and the snapshot files are made of it), what a reader makes of it, and the error
// that names the field at fault.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ExtensionKit/Protocol.h"

namespace Protocol = ExtensionKit::Protocol;
using nlohmann::json;

namespace {

// A struct as JSON text (keys in order, as every writer here sorts them), and the same text read
// back into the struct and written again.
struct Written {
    std::string what;
    std::string json;       // the struct written
    std::string reread;     // the expected text read back and written again; empty when not read
    std::string readError;  // why reading the expected text failed
};

template <typename T>
Written written(std::string what, const T& value, const std::string& expected) {
    Written row{std::move(what), json(value).dump(), "", ""};
    auto read = Protocol::decode<T>(json::parse(expected));
    if (read) row.reread = json(*read).dump();
    else row.readError = read.error().localizedDescription;
    return row;
}

// Requests that only the system writes: the extensions read nothing in them but their kind.
template <typename T>
Written writtenOnly(std::string what, const T& value) {
    return {std::move(what), json(value).dump(), "", ""};
}

const std::string kSurface = R"({"elements":[{"label":"Open"}],"nodes":[{"type":"text"}],"size":{"height":100.0,"width":320.5}})";
const std::string kEmptySurface = R"({"elements":[],"nodes":[],"size":{"height":0.0,"width":0.0}})";

// Why reading `j` as a T failed.
template <typename T>
std::string errorOf(const json& j) {
    auto read = Protocol::decode<T>(j);
    return read ? std::string("(read)") : read.error().localizedDescription;
}

Protocol::Surface surface() { return {320.5, 100, json::array({{{"type", "text"}}}), json::array({{{"label", "Open"}}})}; }

}  // namespace

// Every struct with every field set to something other than its default, and again with the
// optional fields left out: where an absent value is null and where its key is left out are part
// of what the other side reads.
TEST(ProtocolMapping, EveryStructIsWrittenAsTheTextWrittenByHandAndReadsBackTheSame) {
    using namespace Protocol;
    const IntentDescription intent{"AppCaptureIntent", "Capture", "Opens the camera", true, false, "alwaysAllowed", "foreground",
                                   {"main", "widget"}, "Open ${target}", "AppCaptureIntent.id", "CameraCaptureIntent",
                                   {{"target", "Target", {"camera", "widget"}, "camera"}, {"mode", "Mode", {}, std::nullopt}}};
    const LockedStep retry{LockedEvent::unlockFail, {true, true, true, {"start", "stop"}}, 2, "Retry"};
    const LockedStep appeared{LockedEvent::appear, {}, 0, std::nullopt};
    // The expected texts, with the struct each comes from.
    const std::vector<std::pair<Written, std::string>> rows = {
        {writtenOnly("list request", ListRequest{}), R"({"request":"list"})"},
        {writtenOnly("intents request", IntentsRequest{}), R"({"request":"intents"})"},
        {written("timeline request", TimelineRequest{"Quorvel_Widget", "systemMedium", TimelineKind::snapshot},
                 R"({"family":"systemMedium","kind":"Quorvel_Widget","request":"timeline","timelineRequest":"snapshot"})"),
         R"({"family":"systemMedium","kind":"Quorvel_Widget","request":"timeline","timelineRequest":"snapshot"})"},
        {written("timeline request, no family", TimelineRequest{"Quorvel_Widget"},
                 R"({"kind":"Quorvel_Widget","request":"timeline","timelineRequest":"timeline"})"),
         R"({"kind":"Quorvel_Widget","request":"timeline","timelineRequest":"timeline"})"},
        {written("render request", RenderRequest{"Quorvel_Widget", "accessoryCircular", RenderingMode::accented, ColorScheme::dark},
                 R"({"colorScheme":"dark","family":"accessoryCircular","kind":"Quorvel_Widget","renderingMode":"accented","request":"render"})"),
         R"({"colorScheme":"dark","family":"accessoryCircular","kind":"Quorvel_Widget","renderingMode":"accented","request":"render"})"},
        {written("render request, defaults", RenderRequest{"K"}, R"({"kind":"K","request":"render"})"), R"({"kind":"K","request":"render"})"},
        {written("press request", PressControlRequest{"C"}, R"({"kind":"C","request":"pressControl"})"), R"({"kind":"C","request":"pressControl"})"},
        {written("press request, no kind", PressControlRequest{}, R"({"request":"pressControl"})"), R"({"request":"pressControl"})"},
        {written("perform request", PerformIntentRequest{"AppCaptureIntent", {{"target", "camera"}}},
                 R"({"name":"AppCaptureIntent","params":{"target":"camera"},"request":"performIntent"})"),
         R"({"name":"AppCaptureIntent","params":{"target":"camera"},"request":"performIntent"})"},
        {written("perform request, no params", PerformIntentRequest{"X"}, R"({"name":"X","params":{},"request":"performIntent"})"),
         R"({"name":"X","params":{},"request":"performIntent"})"},
        {written("share request", ShareRequest{{{"/tmp/a.CR3", {"com.canon.cr3-raw-image"}}, {"/tmp/b.jpg", {}}}, true, true, true, true, false},
                 R"({"attachments":[{"path":"/tmp/a.CR3","types":["com.canon.cr3-raw-image"]},{"path":"/tmp/b.jpg","types":[]}],)"
                 R"("loadFails":true,"noHostApp":true,"noItems":true,"openFails":true,"overlay":false,"request":"share"})"),
         R"({"attachments":[{"path":"/tmp/a.CR3","types":["com.canon.cr3-raw-image"]},{"path":"/tmp/b.jpg","types":[]}],)"
         R"("loadFails":true,"noHostApp":true,"noItems":true,"openFails":true,"overlay":false,"request":"share"})"},
        {written("share request, defaults", ShareRequest{},
                 R"({"attachments":[],"loadFails":false,"noHostApp":false,"noItems":false,"openFails":false,"overlay":true,"request":"share"})"),
         R"({"attachments":[],"loadFails":false,"noHostApp":false,"noItems":false,"openFails":false,"overlay":true,"request":"share"})"},
        {written("locked request", LockedRequest{{LockedEvent::appear, LockedEvent::unlockFail, LockedEvent::unlockOk, LockedEvent::disappear, LockedEvent::tap}},
                 R"({"request":"locked","script":["appear","unlock-fail","unlock-ok","disappear","tap"]})"),
         R"({"request":"locked","script":["appear","unlock-fail","unlock-ok","disappear","tap"]})"},
        {written("surface", surface(), kSurface), kSurface},
        {written("timeline answer", TimelineAnswer{TimelineKind::placeholder, "K", "systemSmall", json::array({{{"date", 1}}}), "atEnd"},
                 R"({"entries":[{"date":1}],"family":"systemSmall","kind":"K","policy":"atEnd","request":"placeholder"})"),
         R"({"entries":[{"date":1}],"family":"systemSmall","kind":"K","policy":"atEnd","request":"placeholder"})"},
        {written("timeline answer, no policy", TimelineAnswer{TimelineKind::timeline, "K", "systemSmall", json::array(), std::nullopt},
                 R"({"entries":[],"family":"systemSmall","kind":"K","policy":null,"request":"timeline"})"),
         R"({"entries":[],"family":"systemSmall","kind":"K","policy":null,"request":"timeline"})"},
        {written("render answer", RenderAnswer{"K", "systemSmall", {{"bgColor", "2"}}, RenderingMode::vibrant, surface()},
                 R"({"entry":{"bgColor":"2"},"family":"systemSmall","kind":"K","renderingMode":"vibrant","surface":)" + kSurface + "}"),
         R"({"entry":{"bgColor":"2"},"family":"systemSmall","kind":"K","renderingMode":"vibrant","surface":)" + kSurface + "}"},
        {written("share answer",
                 ShareAnswer{"public.jpeg", {{0.25, "share.saving", "Saving"}, {1.5, std::nullopt, "u"}}, "quorvelapp://shared", true,
                             ShareCompletion{2.75, 1}, "IMG_1.jpg", surface()},
                 R"({"chosenType":"public.jpeg","completed":{"at":2.75,"items":1},"inboxFile":"IMG_1.jpg","messages":[{"at":0.25,"key":"share.saving","text":"Saving"},)"
                 R"({"at":1.5,"key":null,"text":"u"}],"openAttempted":true,"opened":"quorvelapp://shared","surface":)" + kSurface + "}"),
         R"({"chosenType":"public.jpeg","completed":{"at":2.75,"items":1},"inboxFile":"IMG_1.jpg","messages":[{"at":0.25,"key":"share.saving","text":"Saving"},)"
         R"({"at":1.5,"key":null,"text":"u"}],"openAttempted":true,"opened":"quorvelapp://shared","surface":)" + kSurface + "}"},
        {written("share answer, nothing happened", ShareAnswer{},
                 R"({"chosenType":null,"completed":null,"inboxFile":null,"messages":[],"openAttempted":false,"opened":null,"surface":)" + kEmptySurface + "}"),
         R"({"chosenType":null,"completed":null,"inboxFile":null,"messages":[],"openAttempted":false,"opened":null,"surface":)" + kEmptySurface + "}"},
        {written("list answer",
                 ListAnswer{{{"Quorvel_Widget", ItemType::widget, "Quorvel", "Lenses", {"systemSmall", "systemMedium"}, {}, {}, {}},
                             {"C", ItemType::control, "Camera", "Opens it", {}, "Open", "camera", "OpenIntent"}}},
                 R"({"items":[{"description":"Lenses","displayName":"Quorvel","families":["systemSmall","systemMedium"],"kind":"Quorvel_Widget","type":"widget"},)"
                 R"({"action":"OpenIntent","description":"Opens it","displayName":"Camera","kind":"C","systemImage":"camera","title":"Open","type":"control"}]})"),
         R"({"items":[{"description":"Lenses","displayName":"Quorvel","families":["systemSmall","systemMedium"],"kind":"Quorvel_Widget","type":"widget"},)"
         R"({"action":"OpenIntent","description":"Opens it","displayName":"Camera","kind":"C","systemImage":"camera","title":"Open","type":"control"}]})"},
        {written("press answer", PressControlAnswer{"C", "OpenIntent", "quorvelapp://open"},
                 R"({"control":"C","opened":"quorvelapp://open","performed":"OpenIntent"})"),
         R"({"control":"C","opened":"quorvelapp://open","performed":"OpenIntent"})"},
        {written("press answer, nothing opened", PressControlAnswer{"C", "OpenIntent", std::nullopt}, R"({"control":"C","opened":null,"performed":"OpenIntent"})"),
         R"({"control":"C","opened":null,"performed":"OpenIntent"})"},
        {written("intents answer", IntentsAnswer{{intent}},
                 R"({"intents":[{"allowedExecutionTargets":["main","widget"],"authenticationPolicy":"alwaysAllowed","description":"Opens the camera",)"
                 R"("isDiscoverable":false,"kind":"CameraCaptureIntent","name":"AppCaptureIntent","openAppWhenRun":true,"parameterSummary":"Open ${target}",)"
                 R"("parameters":[{"name":"target","supportedValues":["camera","widget"],"title":"Target","value":"camera"},)"
                 R"({"name":"mode","supportedValues":[],"title":"Mode","value":null}],)"
                 R"("persistentIdentifier":"AppCaptureIntent.id","supportedModes":"foreground","title":"Capture"}]})"),
         R"({"intents":[{"allowedExecutionTargets":["main","widget"],"authenticationPolicy":"alwaysAllowed","description":"Opens the camera",)"
         R"("isDiscoverable":false,"kind":"CameraCaptureIntent","name":"AppCaptureIntent","openAppWhenRun":true,"parameterSummary":"Open ${target}",)"
         R"("parameters":[{"name":"target","supportedValues":["camera","widget"],"title":"Target","value":"camera"},)"
         R"({"name":"mode","supportedValues":[],"title":"Mode","value":null}],)"
         R"("persistentIdentifier":"AppCaptureIntent.id","supportedModes":"foreground","title":"Capture"}]})"},
        {written("intents answer, optional texts absent", IntentsAnswer{{{"X", "X", std::nullopt, false, true, "p", "m", {}, std::nullopt, "X", "AppIntent", {}}}},
                 R"({"intents":[{"allowedExecutionTargets":[],"authenticationPolicy":"p","description":null,"isDiscoverable":true,"kind":"AppIntent",)"
                 R"("name":"X","openAppWhenRun":false,"parameterSummary":null,"parameters":[],"persistentIdentifier":"X","supportedModes":"m","title":"X"}]})"),
         R"({"intents":[{"allowedExecutionTargets":[],"authenticationPolicy":"p","description":null,"isDiscoverable":true,"kind":"AppIntent",)"
         R"("name":"X","openAppWhenRun":false,"parameterSummary":null,"parameters":[],"persistentIdentifier":"X","supportedModes":"m","title":"X"}]})"},
        {written("perform answer", PerformIntentAnswer{"AppCaptureIntent", "quorvelapp://a", true, {true, "OpenIntent", "quorvelapp://b"}},
                 R"({"intent":"AppCaptureIntent","opened":"quorvelapp://a","openedApp":true,)"
                 R"("result":{"opensIntent":"OpenIntent","performedOnMainThread":true,"url":"quorvelapp://b"}})"),
         R"({"intent":"AppCaptureIntent","opened":"quorvelapp://a","openedApp":true,)"
         R"("result":{"opensIntent":"OpenIntent","performedOnMainThread":true,"url":"quorvelapp://b"}})"},
        {written("perform answer, nothing opened", PerformIntentAnswer{"X", std::nullopt, false, {}},
                 R"({"intent":"X","opened":null,"openedApp":false,"result":{"opensIntent":null,"performedOnMainThread":false}})"),
         R"({"intent":"X","opened":null,"openedApp":false,"result":{"opensIntent":null,"performedOnMainThread":false}})"},
        {written("locked answer",
                 LockedAnswer{390, 844, Frame{151, 378, 88, 88.5}, Point{195, 655.25}, {retry, appeared},
                              {{"NSUserActivityTypeLockedCameraCapture", "quorvelapp://capture", {{"device", "2"}}}, {"T", std::nullopt, {}}}, surface()},
                 R"({"activities":[{"type":"NSUserActivityTypeLockedCameraCapture","url":"quorvelapp://capture","userInfo":{"device":"2"}},)"
                 R"({"type":"T","url":null,"userInfo":null}],"icon":{"height":88.5,"width":88.0,"x":151.0,"y":378.0},)"
                 R"("labelCenter":{"x":195.0,"y":655.25},"screen":{"height":844.0,"width":390.0},)"
                 R"("steps":[{"camera":["start","stop"],"event":"unlock-fail","hasAutoLaunched":true,"isLaunching":true,"label":"Retry","openRequests":2,"showError":true},)"
                 R"({"camera":[],"event":"appear","hasAutoLaunched":false,"isLaunching":false,"openRequests":0,"showError":false}],"surface":)" + kSurface + "}"),
         R"({"activities":[{"type":"NSUserActivityTypeLockedCameraCapture","url":"quorvelapp://capture","userInfo":{"device":"2"}},)"
         R"({"type":"T","url":null,"userInfo":null}],"icon":{"height":88.5,"width":88.0,"x":151.0,"y":378.0},)"
         R"("labelCenter":{"x":195.0,"y":655.25},"screen":{"height":844.0,"width":390.0},)"
         R"("steps":[{"camera":["start","stop"],"event":"unlock-fail","hasAutoLaunched":true,"isLaunching":true,"label":"Retry","openRequests":2,"showError":true},)"
         R"({"camera":[],"event":"appear","hasAutoLaunched":false,"isLaunching":false,"openRequests":0,"showError":false}],"surface":)" + kSurface + "}"},
        {written("locked answer, no icon or label", LockedAnswer{},
                 R"({"activities":[],"icon":null,"labelCenter":null,"screen":{"height":0.0,"width":0.0},"steps":[],"surface":)" + kEmptySurface + "}"),
         R"({"activities":[],"icon":null,"labelCenter":null,"screen":{"height":0.0,"width":0.0},"steps":[],"surface":)" + kEmptySurface + "}"},
    };
    for (const auto& [row, expected] : rows) {
        EXPECT_EQ(row.json, expected) << row.what << ": written";
        EXPECT_EQ(row.readError, "") << row.what;
        if (!row.reread.empty() || !row.readError.empty()) EXPECT_EQ(row.reread, expected) << row.what << ": read and written again";
    }
}

// Each fault is named by the field it is in (and the element or member that holds it), with what
// was expected there; nothing is thrown and no JSON library text leaks out.
TEST(ProtocolMapping, AFaultIsNamedByTheFieldItIsIn) {
    using namespace Protocol;
    using Decode = std::string (*)(const json&);
    const Decode list = errorOf<ListAnswer>, timeline = errorOf<TimelineAnswer>, render = errorOf<RenderAnswer>, share = errorOf<ShareAnswer>,
                 perform = errorOf<PerformIntentAnswer>, locked = errorOf<LockedAnswer>, intents = errorOf<IntentsAnswer>,
                 press = errorOf<PressControlAnswer>;
    const Decode timelineRequest = errorOf<TimelineRequest>, renderRequest = errorOf<RenderRequest>, performRequest = errorOf<PerformIntentRequest>,
                 shareRequest = errorOf<ShareRequest>, lockedRequest = errorOf<LockedRequest>, pressRequest = errorOf<PressControlRequest>;
    const std::string surface = R"("surface":{"size":{"width":1,"height":2},"nodes":[]})";
    const std::string step = R"("isLaunching":true,"hasAutoLaunched":false,"showError":false,"camera":[])";
    const std::string events = "(expected one of: appear, disappear, tap, unlock-ok, unlock-fail)";
    struct Case {
        const char* what;
        Decode decode;
        std::string input;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"an answer that is no object", list, "[]", "the answer: expected a JSON object"},
        {"no items", list, "{}", R"("items" is missing: expected an array)"},
        {"items no array", list, R"({"items":{}})", R"("items": expected an array)"},
        {"an item no object", list, R"({"items":[5]})", R"("items[0]": an item: expected a JSON object)"},
        {"an item without type", list, R"({"items":[{"kind":"A"}]})", R"("items[0]": "type" is missing: expected widget or control)"},
        {"an unknown item type", list, R"({"items":[{"kind":"A","type":"gadget"}]})",
         R"("items[0]": "type": unknown value "gadget" (expected one of: widget, control))"},
        {"a widget without families", list, R"({"items":[{"kind":"A","type":"widget","displayName":"A","description":"a"}]})",
         R"("items[0]": "families" is missing: expected an array of strings)"},
        {"a family that is no string", list, R"({"items":[{"kind":"A","type":"widget","displayName":"A","description":"a","families":[1]}]})",
         R"("items[0]": "families": expected an array of strings)"},
        {"a control without its button", list, R"({"items":[{"kind":"C","type":"control","displayName":"C","description":"c","families":[]}]})",
         R"("items[0]": "title" is missing: expected a string)"},
        {"a second item at fault", list,
         R"({"items":[{"kind":"A","type":"widget","displayName":"A","description":"a","families":[]},{"kind":"B","type":"widget","displayName":7}]})",
         R"("items[1]": "displayName": expected a string)"},
        {"a timeline request kind of null", timeline, R"({"request":null,"kind":"K","family":"f","entries":[]})",
         R"("request": unknown value null (expected one of: placeholder, snapshot, timeline))"},
        {"no entries", timeline, R"({"kind":"K","family":"f"})", R"("entries" is missing: expected a JSON value)"},
        {"a policy that is a number", timeline, R"({"kind":"K","family":"f","entries":[],"policy":3})", R"("policy": expected a string)"},
        {"no surface", render, R"({"kind":"K","family":"f"})", R"("surface" is missing)"},
        {"a rendering mode of null", render, R"({"kind":"K","family":"f","renderingMode":null,)" + surface + "}",
         R"("renderingMode": unknown value null (expected one of: fullColor, accented, vibrant))"},
        {"a surface without size", render, R"({"kind":"K","family":"f","surface":{"nodes":[]}})", R"("size" is missing: expected {"width", "height"})"},
        {"a size that is a number", render, R"({"kind":"K","family":"f","surface":{"size":3,"nodes":[]}})", R"("size" is missing: expected {"width", "height"})"},
        {"a width that is text", render, R"({"kind":"K","family":"f","surface":{"size":{"width":"wide","height":1},"nodes":[]}})", R"("width": expected a number)"},
        {"a surface without nodes", render, R"({"kind":"K","family":"f","surface":{"size":{"width":1,"height":1}}})", R"("nodes" is missing: expected a JSON value)"},
        {"nodes that are an object", render, R"({"kind":"K","family":"f","surface":{"size":{"width":1,"height":1},"nodes":{}}})", R"("nodes": expected an array)"},
        {"elements of null", render, R"({"kind":"K","family":"f","surface":{"size":{"width":1,"height":1},"nodes":[],"elements":null}})",
         R"("elements": expected an array)"},
        {"a surface that is text", render, R"({"kind":"K","family":"f","surface":"big"})", "the surface: expected a JSON object"},
        {"messages of null", share, R"({"messages":null,)" + surface + "}", R"("messages": expected an array)"},
        {"a message that is a number", share, R"({"messages":[5],)" + surface + "}", "a message: expected a JSON object"},
        {"a message's time is text", share, R"({"messages":[{"at":"soon","text":"t"}],)" + surface + "}", R"("at": expected a number)"},
        {"the completion's items negative", share, R"({"completed":{"at":1,"items":-2},)" + surface + "}", R"("items": expected a whole number)"},
        {"the completion's items a fraction", share, R"({"completed":{"at":1,"items":2.5},)" + surface + "}", R"("items": expected a whole number)"},
        {"the completion's items true", share, R"({"completed":{"at":1,"items":true},)" + surface + "}", R"("items": expected a whole number)"},
        {"the open attempt a number", share, R"({"openAttempted":1,)" + surface + "}", R"("openAttempted": expected true or false)"},
        {"no control", press, R"({"performed":"P"})", R"("control" is missing: expected a string)"},
        {"parameters no array", intents,
         R"({"intents":[{"name":"X","title":"X","openAppWhenRun":true,"isDiscoverable":true,"authenticationPolicy":"p","supportedModes":"m",)"
         R"("allowedExecutionTargets":[],"persistentIdentifier":"X","kind":"AppIntent","parameters":3}]})",
         R"("intents[0]": "parameters": expected an array)"},
        {"a parameter's values absent", intents,
         R"({"intents":[{"name":"X","title":"X","openAppWhenRun":true,"isDiscoverable":true,"authenticationPolicy":"p","supportedModes":"m",)"
         R"("allowedExecutionTargets":[],"persistentIdentifier":"X","kind":"AppIntent","parameters":[{"name":"n","title":"t"}]}]})",
         R"("intents[0]": "parameters[0]": "supportedValues" is missing: expected an array of strings)"},
        {"no result", perform, R"({"intent":"X","opened":null,"openedApp":true})", R"("result" is missing: expected an object)"},
        {"a result that is a number", perform, R"({"intent":"X","openedApp":true,"result":3})", R"("result": the result: expected a JSON object)"},
        {"the result's flag is text", perform, R"({"intent":"X","openedApp":true,"result":{"performedOnMainThread":"yes"}})",
         R"("result": "performedOnMainThread": expected true or false)"},
        {"no screen", locked, R"({"steps":[],"activities":[],)" + surface + "}", R"("screen" is missing: expected {"width", "height"})"},
        {"an icon with no height", locked, R"({"screen":{"width":1,"height":2},"icon":{"x":1,"y":2,"width":3},"steps":[],"activities":[],)" + surface + "}",
         R"("icon": "height" is missing: expected a number)"},
        {"a label centre that is text", locked, R"({"screen":{"width":1,"height":2},"labelCenter":"middle","steps":[],"activities":[],)" + surface + "}",
         R"("labelCenter": a point: expected a JSON object)"},
        {"a step without event", locked, R"({"screen":{"width":1,"height":2},"steps":[{)" + step + R"(,"openRequests":1}],"activities":[],)" + surface + "}",
         R"("steps[0]": "event" is missing: expected an event)"},
        {"an unknown event", locked,
         R"({"screen":{"width":1,"height":2},"steps":[{"event":"jump",)" + step + R"(,"openRequests":1}],"activities":[],)" + surface + "}",
         R"("steps[0]": "event": unknown value "jump" )" + events},
        {"open requests negative", locked,
         R"({"screen":{"width":1,"height":2},"steps":[{"event":"tap",)" + step + R"(,"openRequests":-1}],"activities":[],)" + surface + "}",
         R"("steps[0]": "openRequests": expected a whole number)"},
        {"user info that is not text", locked,
         R"({"screen":{"width":1,"height":2},"steps":[],"activities":[{"type":"T","userInfo":{"a":1}}],)" + surface + "}",
         R"("activities[0]": "userInfo": expected an object of strings)"},
        {"no surface on the lock screen", locked, R"({"screen":{"width":1,"height":2},"steps":[],"activities":[]})", R"("surface" is missing: expected an object)"},
        {"a lock screen surface without nodes", locked, R"({"screen":{"width":1,"height":2},"steps":[],"activities":[],"surface":{"size":{"width":1,"height":1}}})",
         R"("surface": "nodes" is missing: expected a JSON value)"},
        // Requests: the same texts go back to the system after "bad request: ".
        {"a request that is no object", timelineRequest, "7", "the request: expected a JSON object"},
        {"a timeline request without kind", timelineRequest, R"({"request":"timeline"})", R"("kind" is missing: expected a string)"},
        {"an unknown timeline request", timelineRequest, R"({"kind":"K","timelineRequest":"later"})",
         R"("timelineRequest": unknown value "later" (expected one of: placeholder, snapshot, timeline))"},
        {"a family that is a number", timelineRequest, R"({"kind":"K","family":2})", R"("family": expected a string)"},
        {"an unknown colour scheme", renderRequest, R"({"kind":"K","colorScheme":"sepia"})", R"("colorScheme": unknown value "sepia" (expected one of: light, dark))"},
        {"an unknown rendering mode, cut short", renderRequest, R"({"kind":"K","renderingMode":")" + std::string(100, 'x') + R"("})",
         R"("renderingMode": unknown value ")" + std::string(59, 'x') + R"( (expected one of: fullColor, accented, vibrant))"},
        {"a control kind that is a number", pressRequest, R"({"kind":1})", R"("kind": expected a string)"},
        {"params that are not text", performRequest, R"({"name":"N","params":{"a":1}})", R"("params": expected an object of strings)"},
        {"params that are an array", performRequest, R"({"name":"N","params":["a"]})", R"("params": expected an object of strings)"},
        {"attachments no array", shareRequest, R"({"attachments":3})", R"("attachments": expected an array of {"path", "types"} objects)"},
        {"an attachment no object", shareRequest, R"({"attachments":[{"path":"a"},1]})", R"("attachments[1]": expected a JSON object)"},
        {"an attachment without path", shareRequest, R"({"attachments":[{}]})", R"("path" is missing: expected a string)"},
        {"types that are text", shareRequest, R"({"attachments":[{"path":"a","types":"public.jpeg"}]})", R"("types": expected an array of strings)"},
        {"a flag that is text, before the attachments", shareRequest, R"({"attachments":[{}],"overlay":"yes"})", R"("overlay": expected true or false)"},
        {"an empty script", lockedRequest, R"({"script":""})", R"("script": the script has no events)"},
        {"a script of no events", lockedRequest, R"({"script":[]})", R"("script": the script has no events)"},
        {"a script with an unknown event", lockedRequest, R"({"script":"appear,jump"})", R"("script": unknown value "jump" )" + events},
        {"a script that ends in a comma", lockedRequest, R"({"script":"appear,"})", R"("script": unknown value "" )" + events},
        {"a script array with a number", lockedRequest, R"({"script":["tap",3]})", R"("script": unknown value 3 )" + events},
        {"a script that is a number", lockedRequest, R"({"script":5})", R"("script": expected an array of events or a comma-separated text)"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.decode(json::parse(c.input)), c.error) << c.what;
}

// What is absent or null takes the default the other side relies on.
TEST(ProtocolMapping, AbsentFieldsTakeTheirDefaults) {
    using namespace Protocol;
    auto locked = decode<LockedRequest>(json::parse(R"({"request":"locked","script":null})"));
    ASSERT_TRUE(locked.ok());
    EXPECT_EQ(locked->script, std::vector<LockedEvent>{LockedEvent::appear});
    auto script = decode<LockedRequest>(json::parse(R"({"script":" appear , unlock-ok ,tap"})"));
    ASSERT_TRUE(script.ok());
    EXPECT_EQ(script->script, (std::vector<LockedEvent>{LockedEvent::appear, LockedEvent::unlockOk, LockedEvent::tap}));
    auto share = decode<ShareRequest>(json::parse(R"({"attachments":null,"overlay":null,"noItems":true})"));
    ASSERT_TRUE(share.ok());
    EXPECT_TRUE(share->overlay);
    EXPECT_TRUE(share->noItems);
    EXPECT_TRUE(share->attachments.empty());
    auto timeline = decode<TimelineRequest>(json::parse(R"({"kind":"K","family":null,"timelineRequest":null})"));
    ASSERT_TRUE(timeline.ok());
    EXPECT_EQ(timeline->family, std::nullopt);
    EXPECT_EQ(timeline->timelineRequest, TimelineKind::timeline);
    auto render = decode<RenderRequest>(json::parse(R"({"kind":"K","renderingMode":null,"colorScheme":null})"));
    ASSERT_TRUE(render.ok());
    EXPECT_EQ(render->renderingMode, std::nullopt);
    EXPECT_EQ(render->colorScheme, ColorScheme::light);
    // An extension older than the accessibility tree sends no elements.
    auto surface = decode<Surface>(json::parse(R"({"size":{"width":1,"height":2},"nodes":[]})"));
    ASSERT_TRUE(surface.ok());
    EXPECT_EQ(surface->elements, json::array());
    auto answer = decode<TimelineAnswer>(json::parse(R"({"kind":"K","family":"f","entries":[]})"));
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(answer->request, TimelineKind::timeline);
}
