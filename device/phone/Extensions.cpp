#include "phone/Extensions.h"

#include "WidgetKit/WidgetFamily.h"

namespace device::extensions {

namespace {

// Starts `extension` with `request` and reads its answer as an Answer.
template <typename Answer, typename Request>
Result<Answer> ask(const DeviceContext& phone, const std::string& extension, const Request& request) {
    const auto answer = TRY(phone.launch(extension, nlohmann::json(request)));
    auto decoded = Protocol::decode<Answer>(answer);
    if (!decoded) return Foundation::Error::withDescription(extension + " gave an answer the system does not understand: " + decoded.error().localizedDescription);
    return decoded;
}

}  // namespace

const char* executableOf(IntentExtension extension) { return extension == IntentExtension::locked ? kLockedExtension : kWidgetExtension; }

Result<Protocol::ListAnswer> list(const DeviceContext& phone) {
    auto answer = TRY(ask<Protocol::ListAnswer>(phone, kWidgetExtension, Protocol::ListRequest{}));
    // The system draws only the families it has: every place that shows a widget looks its family up.
    for (size_t i = 0; i < answer.items.size(); ++i)
        for (const auto& family : answer.items[i].families)
            if (!WidgetKit::familyFromName(family))
                return Foundation::Error::withDescription(std::string(kWidgetExtension) + " gave an answer the system does not understand: \"items[" +
                                                          std::to_string(i) + "]\": \"families\": unknown widget family \"" + family + "\"");
    return answer;
}

Result<Protocol::TimelineAnswer> timeline(const DeviceContext& phone, const Protocol::TimelineRequest& request) {
    return ask<Protocol::TimelineAnswer>(phone, kWidgetExtension, request);
}

Result<Protocol::RenderAnswer> render(const DeviceContext& phone, const Protocol::RenderRequest& request) {
    return ask<Protocol::RenderAnswer>(phone, kWidgetExtension, request);
}

Result<Protocol::PressControlAnswer> pressControl(const DeviceContext& phone, const Protocol::PressControlRequest& request) {
    return ask<Protocol::PressControlAnswer>(phone, kWidgetExtension, request);
}

Result<Protocol::IntentsAnswer> intents(const DeviceContext& phone, IntentExtension extension) {
    return ask<Protocol::IntentsAnswer>(phone, executableOf(extension), Protocol::IntentsRequest{});
}

Result<Protocol::PerformIntentAnswer> performIntent(const DeviceContext& phone, IntentExtension extension,
                                                    const Protocol::PerformIntentRequest& request) {
    return ask<Protocol::PerformIntentAnswer>(phone, executableOf(extension), request);
}

Result<Protocol::ShareAnswer> share(const DeviceContext& phone, const Protocol::ShareRequest& request) {
    return ask<Protocol::ShareAnswer>(phone, kShareExtension, request);
}

Result<Protocol::LockedAnswer> locked(const DeviceContext& phone, const Protocol::LockedRequest& request) {
    return ask<Protocol::LockedAnswer>(phone, kLockedExtension, request);
}

}  // namespace device::extensions
