/*
 * Works out from the environment where the phone lives and what language it uses, readies the
 * phone's folder and this process's Foundation settings, and starts an extension as a child
 * process. launch finds the executable and refuses it when the phone's system version is below the
 * bundle's minimumSystemVersion. It passes the phone's folder, screen, version, language, clock
 * and text size as arguments and the request as JSON input. A hang, crash, non-JSON reply, error
 * field or non-zero status then becomes a ToolError.
 */
#include "DeviceContext.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>
#include <vector>

#include "Foundation/Bundle.h"
#include "Foundation/PhoneStorage.h"
#include "Foundation/Process.h"

namespace device {

namespace fs = std::filesystem;

std::string DeviceContext::defaultDeviceDirectory() {
    // A non-empty QUORVEL_DEVICE wins. With HOME=/home/u the default is
    // /home/u/.local/share/quorvel/device; with HOME unset or empty it is under the current
    // folder.
    if (const char* env = std::getenv("QUORVEL_DEVICE"); env && *env) return env;
    const char* home = std::getenv("HOME");
    return (fs::path(home && *home ? home : ".") / ".local" / "share" / "quorvel" / "device").string();
}

std::string DeviceContext::languageFromEnvironment() {
    const char* env = std::getenv("LANG");
    std::string lang = env ? env : "";
    // Cuts off the encoding and modifier: de_DE.UTF-8 becomes de_DE, then de-DE below. zh_TW.UTF-8
    // becomes zh-Hant and zh_CN becomes zh-Hans.
    lang = lang.substr(0, lang.find_first_of(".@"));
    if (lang.empty() || lang == "C" || lang == "POSIX") return "en";
    if (lang.starts_with("zh_TW") || lang.starts_with("zh_HK") || lang.starts_with("zh_MO")) return "zh-Hant";
    if (lang.starts_with("zh")) return "zh-Hans";
    for (auto& c : lang)
        if (c == '_') c = '-';
    return lang;
}

void DeviceContext::preparePhone() const {
    // The phone's folder must be one, or be possible to make: say so rather than act on no phone.
    std::error_code ec;
    // Its error is not acted on here: the is_directory test below catches both a failure and a
    // path that exists as a file.
    fs::create_directories(deviceDirectory, ec);
    if (!fs::is_directory(deviceDirectory, ec))
        throw ToolError("the phone's folder " + deviceDirectory + " is not a folder and cannot be made one" + (ec ? ": " + ec.message() : std::string()));
    Foundation::PhoneStorage phone(deviceDirectory);
    phone.ensureExists(kAppGroup);
    auto& info = Foundation::ProcessInfo::processInfo();
    info.deviceDirectory = deviceDirectory;
    info.screen = screen;
    info.operatingSystemVersion = Foundation::OperatingSystemVersion::parse(osVersion);
    info.preferredLanguages = {language};
}

std::string DeviceContext::executablePath(const std::string& name) const {
    if (!extensionDirectory.empty()) return (fs::path(extensionDirectory) / name).string();
    std::error_code ec;
    // Looks beside this tool's own executable as Linux reports it. If the link cannot be read the
    // path is empty, and only the bare name is returned.
    auto self = fs::read_symlink("/proc/self/exe", ec);
    return (self.parent_path() / name).string();
}

std::string DeviceContext::bundlePath(const std::string& extension) const {
    return Foundation::Bundle::bundlePathForExecutable(executablePath(extension));
}

std::optional<std::string> DeviceContext::systemTooOldFor(const std::string& extension) const {
    const Foundation::Bundle bundle(bundlePath(extension));
    const auto minimum = bundle.objectForInfoDictionaryKey("minimumSystemVersion");
    // A bundle without the key sets no minimum, so any system version may start it.
    if (!minimum) return std::nullopt;
    const auto needed = Foundation::OperatingSystemVersion::parse(*minimum);
    const auto running = Foundation::OperatingSystemVersion::parse(osVersion);
    if (running.isAtLeast(needed)) return std::nullopt;
    return extension + " needs iOS " + *minimum + " or later; this phone runs iOS " + osVersion;
}

nlohmann::json DeviceContext::launch(const std::string& extension, const nlohmann::json& request) const {
    const std::string path = executablePath(extension);
    // Checked first so that a missing build gets its own message rather than a failure from
    // runProcess.
    if (::access(path.c_str(), X_OK) != 0) throw ToolError("cannot start " + extension + ": " + path + " is missing; build the project first");
    if (auto tooOld = systemTooOldFor(extension)) throw ToolError(*tooOld + ", so the system does not start it");

    Foundation::ProcessOptions options;
    // Invalid UTF-8 in the request is replaced rather than making dump throw.
    options.input = request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    options.timeout = timeout;
    std::vector<std::string> arguments{path, "--device", deviceDirectory, "--screen", screenText, "--os", osVersion, "--lang", language,
                                       "--clock", virtualClock ? "virtual" : "wall"};
    if (!textSize.empty()) arguments.insert(arguments.end(), {"--text-size", textSize});
    auto run = Foundation::runProcess(arguments, options);
    if (!run) throw ToolError(run.error().localizedDescription);
    using Ending = Foundation::ProcessOutcome::Ending;
    if (run->ending == Ending::timedOut)
    {
        char seconds[32];
        // %g drops trailing zeros: 10000 ms prints as 10 and 2500 ms as 2.5.
        std::snprintf(seconds, sizeof seconds, "%g", double(timeout.count()) / 1000);
        throw ToolError(extension + " did not answer within " + seconds + " s and was stopped (it hung)");
    }
    if (run->ending == Ending::signaled)
        throw ToolError(extension + " crashed (signal " + std::to_string(run->signal) + ", " + Foundation::signalName(run->signal) + ")");
    auto answer = nlohmann::json::parse(run->output, nullptr, false);
    // A parse failure gives a discarded value, which is not an object, so it lands here too.
    if (!answer.is_object()) throw ToolError(extension + " gave no answer the system understands (exit status " + std::to_string(run->exitStatus) + ")");
    // The extension's own error text is reported before its exit status, so an extension that
    // failed but answered is described in its own words.
    if (answer.contains("error")) throw ToolError(extension + ": " + (answer["error"].is_string() ? answer["error"].get<std::string>() : answer["error"].dump()));
    if (run->exitStatus != 0) throw ToolError(extension + " ended with status " + std::to_string(run->exitStatus));
    return answer;
}

}  // namespace device
