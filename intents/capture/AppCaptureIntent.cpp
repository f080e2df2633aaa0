#include "AppCaptureIntent.h"
#include "HostAppContract.h"

#include "dispatch/DispatchQueue.h"

namespace quorvel {

using namespace AppIntents;

void AppCaptureIntent::AppContext::encode(nlohmann::json& encoder) const {
    // A keyed container with nothing written into it.
    encoder = nlohmann::json::object();
}

AppCaptureIntent::AppContext AppCaptureIntent::AppContext::decode(const nlohmann::json&) {
    return AppContext{};  // reads nothing, so any payload is accepted
}

const LocalizedStringResource& AppCaptureIntent::title() {
    static const LocalizedStringResource resource("澄屿相机");
    return resource;
}

Foundation::Result<IntentResult> AppCaptureIntent::perform() const {
    VERIFY(dispatch::isMainThread());  // isolated to the main actor; the system runs it there
    auto url = Foundation::URL::fromString(kWidgetOpenURL);
    VERIFY(url.has_value());
    return IntentResult::result(OpenURLIntent(*url));
}

}  // namespace quorvel
