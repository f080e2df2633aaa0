#include "ExtensionKit/ExtensionMain.h"

#include <cstring>
#include <iostream>
#include <iterator>
#include <sstream>

#include "ExtensionKit/Protocol.h"
#include "Foundation/Bundle.h"
#include "Foundation/ProcessInfo.h"
#include "dispatch/DispatchQueue.h"

namespace ExtensionKit {

bool applyLaunchArguments(int argc, char** argv, std::string& message) {
    auto& info = Foundation::ProcessInfo::processInfo();
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        if (i + 1 >= argc) { message = "missing value for " + name; return false; }
        std::string value = argv[++i];
        if (name == "--device") {
            info.deviceDirectory = value;
        } else if (name == "--screen") {
            if (!Foundation::ScreenSize::parse(value, info.screen)) { message = "bad screen size " + value; return false; }
        } else if (name == "--os") {
            info.operatingSystemVersion = Foundation::OperatingSystemVersion::parse(value);
        } else if (name == "--lang") {
            info.preferredLanguages = {value};
        } else if (name == "--clock") {
            if (value == "virtual") dispatch::useVirtualClock(dispatch::now());
            else if (value != "wall") { message = "bad clock " + value; return false; }
        } else {
            message = "unknown argument " + name;
            return false;
        }
    }
    return true;
}

namespace {

// Text that is not valid UTF-8 (a careless host app's settings) goes out with U+FFFD in its place.
void answer(const nlohmann::json& json) {
    std::cout << json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
}

}  // namespace

int runExtension(int argc, char** argv, const RequestHandler& handler) {
    // Who this extension is comes from its bundle's Info, as the system reads it.
    Foundation::ProcessInfo::processInfo().bundleIdentifier = Foundation::Bundle::mainBundle().bundleIdentifier().value_or("");
    std::string message;
    if (!applyLaunchArguments(argc, argv, message)) {
        answer({{"error", message}});
        return 1;
    }
    std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    auto request = nlohmann::json::parse(input, nullptr, false);
    if (!request.is_object()) {
        answer({{"error", "the request is not a JSON object"}});
        return 1;
    }
    try {
        answer(handler(request));
        return 0;
    } catch (const RequestError& error) {
        answer({{"error", error.what()}});
        return 1;
    } catch (const Protocol::ProtocolError& error) {
        answer({{"error", std::string("bad request: ") + error.what()}});
        return 1;
    } catch (const nlohmann::json::exception& error) {
        // A request field of the wrong type: an answer, never an abort.
        answer({{"error", std::string("bad request: ") + error.what()}});
        return 1;
    }
}

}  // namespace ExtensionKit
