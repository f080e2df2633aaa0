#pragma once
// The system's side of the protocol: one call per kind of request, the request's struct in and
// the extension's answer as its struct out, or the error that says what went wrong (the extension
// is missing, hung, crashed, refused the request, or answered with a field missing or wrong, named).
// Every command, surface, snapshot and the server ask the extensions through these calls alone.
#include <string>

#include "phone/DeviceContext.h"
#include "ExtensionKit/Protocol.h"
#include "Foundation/Result.h"

namespace device::extensions {

namespace Protocol = ExtensionKit::Protocol;
using Foundation::Result;

// The extensions that declare app intents.
enum class IntentExtension { widget, locked };
const char* executableOf(IntentExtension extension);

Result<Protocol::ListAnswer> list(const DeviceContext& phone);
Result<Protocol::TimelineAnswer> timeline(const DeviceContext& phone, const Protocol::TimelineRequest& request);
Result<Protocol::RenderAnswer> render(const DeviceContext& phone, const Protocol::RenderRequest& request);
Result<Protocol::PressControlAnswer> pressControl(const DeviceContext& phone, const Protocol::PressControlRequest& request = {});
Result<Protocol::IntentsAnswer> intents(const DeviceContext& phone, IntentExtension extension);
Result<Protocol::PerformIntentAnswer> performIntent(const DeviceContext& phone, IntentExtension extension,
                                                    const Protocol::PerformIntentRequest& request);
Result<Protocol::ShareAnswer> share(const DeviceContext& phone, const Protocol::ShareRequest& request);
Result<Protocol::LockedAnswer> locked(const DeviceContext& phone, const Protocol::LockedRequest& request);

}  // namespace device::extensions
