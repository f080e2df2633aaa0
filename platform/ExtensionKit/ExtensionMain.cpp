#include "ExtensionKit/ExtensionMain.h"

#include <cstring>
#include <iostream>
#include <iterator>
#include <sstream>

#include "CoreGraphics/DynamicType.h"
#include "ExtensionKit/Protocol.h"
#include "Foundation/Bundle.h"
#include "Foundation/ProcessInfo.h"
#include "dispatch/DispatchQueue.h"

namespace ExtensionKit {

Foundation::Result<void> applyLaunchArguments(int argc, char** argv) {
    auto& info = Foundation::ProcessInfo::processInfo();
    const auto refuse = [](const std::string& text) { return Foundation::Error::withDescription(text); };
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        if (i + 1 >= argc) return refuse("missing value for " + name);
        std::string value = argv[++i];
        if (name == "--device") {
            info.deviceDirectory = value;
        } else if (name == "--screen") {
            if (!Foundation::ScreenSize::parse(value, info.screen)) return refuse("bad screen size " + value);
        } else if (name == "--os") {
            info.operatingSystemVersion = Foundation::OperatingSystemVersion::parse(value);
        } else if (name == "--lang") {
            info.preferredLanguages = {value};
        } else if (name == "--text-size") {
            if (!CoreGraphics::dynamicTypeSizeFromName(value)) return refuse("bad text size " + value);
            info.preferredContentSizeCategory = value;
        } else if (name == "--clock") {
            if (value == "virtual") dispatch::useVirtualClock(dispatch::now());
            else if (value != "wall") return refuse("bad clock " + value);
        } else {
            return refuse("unknown argument " + name);
        }
    }
    return {};
}

Served serveRequest(std::string_view input, const RequestHandler& handler) {
    auto request = nlohmann::json::parse(input, nullptr, false);
    if (!request.is_object()) return {{{"error", "bad request: the request is not a JSON object"}}, 1};
    try {
        auto answer = handler(request);
        if (answer) return {std::move(answer).release(), 0};
        const auto& error = answer.error();
        const bool refused = error.domain == Protocol::kErrorDomain;
        return {{{"error", (refused ? "bad request: " : "") + error.localizedDescription}}, 1};
    } catch (const nlohmann::json::exception& error) {
        // No handler throws to refuse a request; one that throws anyway is never an abort, but it
        // is marked as our fault.
        return {{{"error", std::string("internal error: ") + error.what()}}, 1, true};
    }
}

Foundation::Result<std::string> readRequest(std::istream& in, std::size_t limit) {
    std::string request;
    char block[65536];
    while (in.read(block, sizeof block) || in.gcount() > 0) {
        if (request.size() + std::size_t(in.gcount()) > limit)
            return Foundation::Error::withDescription("the request is larger than " + std::to_string(limit >> 20) + " MiB, the most an extension reads");
        request.append(block, std::size_t(in.gcount()));
    }
    return request;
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
    if (auto applied = applyLaunchArguments(argc, argv); !applied) {
        answer({{"error", applied.error().localizedDescription}});
        return 1;
    }
    const auto input = readRequest(std::cin);
    if (!input) {
        answer({{"error", "bad request: " + input.error().localizedDescription}});
        return 1;
    }
    auto served = serveRequest(*input, handler);
    answer(served.answer);
    return served.status;
}

}  // namespace ExtensionKit
