#pragma once
// The phone the tool plays: its folder, screen, system version and language, taken from the
// global options, and how it starts an extension.
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

#include "Foundation/ProcessInfo.h"
#include "HostAppContract.h"

namespace device {

// Something went wrong that is not the user's command line: exit status 1, one line on stderr.
struct ToolError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

using quorvel::kAppGroup;
inline constexpr const char* kWidgetExtension = "Quorvel_WidgetExtension";
inline constexpr const char* kShareExtension = "ShareTessiq";
inline constexpr const char* kLockedExtension = "TessiqLockedExtension";

struct DeviceContext {
    std::string deviceDirectory;
    bool deviceGiven = false;  // named with --device
    Foundation::ScreenSize screen;
    std::string screenText = "390x844";
    std::string osVersion = "18.0";
    std::string language = "en";
    std::string textSize;  // the user's Dynamic Type size; the system's default when empty
    bool json = false;
    bool virtualClock = true;
    std::chrono::milliseconds timeout{10'000};  // how long an extension may take to answer
    std::string extensionDirectory;  // where the extensions are; beside the tool when empty

    static std::string defaultDeviceDirectory();
    static std::string languageFromEnvironment();

    // Makes the phone's folder on first use and points this process's Foundation at it.
    void preparePhone() const;
    // Starts `extension` as its own process with `request`; its answer, or ToolError.
    nlohmann::json launch(const std::string& extension, const nlohmann::json& request) const;
    // Why the system would not start `extension` on this phone's system version; none when it would.
    std::optional<std::string> systemTooOldFor(const std::string& extension) const;
    std::string executablePath(const std::string& name) const;
    std::string bundlePath(const std::string& extension) const;
};

}  // namespace device
