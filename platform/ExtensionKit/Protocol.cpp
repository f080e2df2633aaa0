#include "ExtensionKit/Protocol.h"

#include <sstream>

namespace ExtensionKit::Protocol {

using json = nlohmann::json;

namespace mapping {

Foundation::Error fault(std::string text) {
    Foundation::Error error = Foundation::Error::withDescription(std::move(text));
    error.domain = kErrorDomain;
    return error;
}

Foundation::Error within(const std::string& place, const Foundation::Error& inner) {
    Foundation::Error error = inner;
    error.localizedDescription = "\"" + place + "\": " + inner.localizedDescription;
    return error;
}

Foundation::Error missing(const char* key, const std::string& expected) {
    return fault("\"" + std::string(key) + "\" is missing" + (expected.empty() ? "" : ": expected " + expected));
}

Foundation::Error wrongType(const char* key, const std::string& expected) { return fault("\"" + std::string(key) + "\": expected " + expected); }

Foundation::Error unknownValue(const char* key, const json& value, const std::string& names) {
    // Shown cut short, and without throwing on text that is not UTF-8 (a script from a command line).
    // An array or object is named, never printed: printing recurses once per level, and a request
    // nested a hundred thousand deep would take the stack with it.
    const std::string shown = value.is_array()    ? std::string("(an array)")
                              : value.is_object() ? std::string("(an object)")
                                                  : value.dump(-1, ' ', false, json::error_handler_t::replace).substr(0, 60);
    return fault("\"" + std::string(key) + "\": unknown value " + shown + " (expected one of: " + names + ")");
}

}  // namespace mapping

namespace {

Foundation::Error noEvents() { return mapping::fault("\"script\": the script has no events"); }
Foundation::Error tooManyEvents() {
    return mapping::fault("\"script\": the script has more than " + std::to_string(kMaxScriptEvents) + " events, the most the view finder plays");
}

}  // namespace

Foundation::Result<RequestKind> requestKind(const json& request) {
    if (!request.is_object()) return mapping::fault("the request: expected a JSON object");
    const auto kind = request.find("request");
    if (kind == request.end()) return mapping::missing("request", "the kind of request");
    return mapping::enumValue<RequestKind>(*kind, "request");
}

Foundation::Result<std::vector<LockedEvent>> parseScript(const std::string& text) {
    std::vector<LockedEvent> events;
    // getline drops a final empty field, so a trailing comma is looked for here.
    std::stringstream list(text.empty() || text.back() != ',' ? text : text + " ");
    for (std::string event; std::getline(list, event, ',');) {
        if (events.size() == kMaxScriptEvents) return tooManyEvents();
        const auto start = event.find_first_not_of(" \t");
        const auto end = event.find_last_not_of(" \t");
        event = start == std::string::npos ? "" : event.substr(start, end - start + 1);
        events.push_back(TRY(mapping::enumValue<LockedEvent>(json(event), "script")));
    }
    if (events.empty()) return noEvents();
    return events;
}

Foundation::Result<void> readScript(const json& value, std::vector<LockedEvent>& script) {
    if (value.is_string()) {
        script = TRY(parseScript(value.get_ref<const std::string&>()));
        return {};
    }
    if (!value.is_array()) return mapping::fault("\"script\": expected an array of events or a comma-separated text");
    script.clear();
    if (value.size() > kMaxScriptEvents) return tooManyEvents();
    for (const auto& event : value) script.push_back(TRY(mapping::enumValue<LockedEvent>(event, "script")));
    if (script.empty()) return noEvents();
    return {};
}

Foundation::Result<void> readAttachments(const json& value, std::vector<Attachment>& attachments) {
    if (!value.is_array()) return mapping::fault(R"("attachments": expected an array of {"path", "types"} objects)");
    attachments.clear();
    for (size_t i = 0; i < value.size(); ++i) {
        // An attachment that is no object is named by its place; a fault in one by its field alone.
        if (!value[i].is_object()) return mapping::fault("\"attachments[" + std::to_string(i) + "]\": expected a JSON object");
        Attachment attachment;
        TRY(mapping::readFields(value[i], attachment, Mapping<Attachment>::fields));
        attachments.push_back(std::move(attachment));
    }
    return {};
}

std::optional<std::string> errorIn(const json& answer) {
    if (!answer.is_object() || !answer.contains("error")) return std::nullopt;
    const json& error = answer.at("error");
    return error.is_string() ? error.get<std::string>() : error.dump();
}

std::string eventName(LockedEvent event) { return json(event).is_string() ? json(event).get<std::string>() : "?"; }

}  // namespace ExtensionKit::Protocol
