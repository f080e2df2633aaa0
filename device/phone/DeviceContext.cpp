#include "phone/DeviceContext.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "ExtensionKit/Protocol.h"
#include "Foundation/Bundle.h"
#include "Foundation/PhoneStorage.h"
#include "Foundation/Process.h"
#include "Foundation/System.h"
#include "phone/ExtensionMemory.h"

namespace device {

namespace fs = std::filesystem;

std::string DeviceContext::defaultDeviceDirectory() {
    if (const char* env = std::getenv("QUORVEL_DEVICE"); env && *env) return env;
    const char* home = std::getenv("HOME");
    return (fs::path(home && *home ? home : ".") / ".local" / "share" / "quorvel" / "device").string();
}

std::string DeviceContext::languageFromEnvironment() {
    const char* env = std::getenv("LANG");
    std::string lang = env ? env : "";
    lang = lang.substr(0, lang.find_first_of(".@"));
    if (lang.empty() || lang == "C" || lang == "POSIX") return "en";
    if (lang.starts_with("zh_TW") || lang.starts_with("zh_HK") || lang.starts_with("zh_MO")) return "zh-Hant";
    if (lang.starts_with("zh")) return "zh-Hans";
    for (auto& c : lang)
        if (c == '_') c = '-';
    return lang;
}

Foundation::Result<void> DeviceContext::preparePhone() const {
    // The phone's folder must be one, or be possible to make: say so rather than act on no phone.
    std::error_code ec;
    fs::create_directories(deviceDirectory, ec);
    if (!fs::is_directory(deviceDirectory, ec))
        return Foundation::Error::withDescription("the phone's folder " + deviceDirectory + " is not a folder and cannot be made one" +
                                                  (ec ? ": " + ec.message() : std::string()));
    Foundation::PhoneStorage phone(deviceDirectory);
    phone.ensureExists(kAppGroup);
    auto& info = Foundation::ProcessInfo::processInfo();
    info.deviceDirectory = deviceDirectory;
    info.screen = screen;
    info.operatingSystemVersion = Foundation::OperatingSystemVersion::parse(osVersion);
    info.preferredLanguages = {language};
    return {};
}

std::string DeviceContext::executablePath(const std::string& name) const {
    if (!extensionDirectory.empty()) return (fs::path(extensionDirectory) / name).string();
    std::error_code ec;
    // Without /proc the name is looked up beside the working folder, and launch says it is missing.
    auto self = fs::read_symlink("/proc/self/exe", ec);
    return (self.parent_path() / name).string();
}

std::string DeviceContext::bundlePath(const std::string& extension) const {
    return Foundation::Bundle::bundlePathForExecutable(executablePath(extension));
}

std::optional<std::string> DeviceContext::systemTooOldFor(const std::string& extension) const {
    const Foundation::Bundle bundle(bundlePath(extension));
    const auto minimum = bundle.objectForInfoDictionaryKey("minimumSystemVersion");
    if (!minimum) return std::nullopt;
    const auto needed = Foundation::OperatingSystemVersion::parse(*minimum);
    const auto running = Foundation::OperatingSystemVersion::parse(osVersion);
    if (running.isAtLeast(needed)) return std::nullopt;
    return extension + " needs iOS " + *minimum + " or later; this phone runs iOS " + osVersion;
}

std::optional<uint64_t> MemoryLimits::forExtension(const std::string& extension) const {
    if (extension == kWidgetExtension) return widget;
    if (extension == kShareExtension) return share;
    if (extension == kLockedExtension) return locked;
    return std::nullopt;
}

std::string MemoryLimits::set(const std::string& text) {
    const auto equals = text.find('=');
    const std::string kind = text.substr(0, equals), value = equals == std::string::npos ? "" : text.substr(equals + 1);
    std::optional<uint64_t>* limit = kind == "widget" ? &widget : kind == "share" ? &share : kind == "locked" ? &locked : nullptr;
    if (!limit || equals == std::string::npos) return "expected KIND=MB or KIND=none, KIND one of widget, share, locked";
    if (value == "none") {
        limit->reset();
        return {};
    }
    // Whole or decimal mebibytes, from one up to a terabyte: nothing that overflows or means nothing.
    char* end = nullptr;
    const double megabytes = value.empty() ? 0 : std::strtod(value.c_str(), &end);
    if (value.empty() || *end != '\0' || !(megabytes >= 1 && megabytes <= 1 << 20)) return "expected a number of MB from 1 to 1048576, or none";
    *limit = uint64_t(megabytes * double(1 << 20));
    return {};
}

Foundation::Result<nlohmann::json> DeviceContext::launch(const std::string& extension, const nlohmann::json& request) const {
    const auto refuse = [](std::string text) { return Foundation::Error::withDescription(std::move(text)); };
    const std::string path = executablePath(extension);
    if (!Foundation::System::isExecutable(path)) return refuse("cannot start " + extension + ": " + path + " is missing; build the project first");
    if (auto tooOld = systemTooOldFor(extension)) return refuse(*tooOld + ", so the system does not start it");

    Foundation::ProcessOptions options;
    options.input = request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    options.timeout = timeout;
    options.outputLimit = answerLimit;
    const auto memoryLimit = memoryLimits.forExtension(extension);
    options.memoryLimit = memoryLimit;
    std::vector<std::string> arguments{path, "--device", deviceDirectory, "--screen", screenText, "--os", osVersion, "--lang", language,
                                       "--clock", virtualClock ? "virtual" : "wall"};
    if (!textSize.empty()) arguments.insert(arguments.end(), {"--text-size", textSize});
    auto run = TRY(Foundation::runProcess(arguments, options));
    ExtensionMemoryScope::record({extension, run.footprintPeak, memoryLimit});
    using Ending = Foundation::ProcessOutcome::Ending;
    if (run.ending == Ending::overMemoryLimit)
        return refuse(extension + " was killed by the system: over its memory limit of " + megabytesText(memoryLimit.value_or(0)) + " MB (" +
                      megabytesAboveText(run.footprintPeak) + " MB)");
    if (run.ending == Ending::outputTooLarge)
        return refuse(extension + " answered with more than " + megabytesText(answerLimit) + " MB and was stopped (see --max-answer)");
    if (run.ending == Ending::stopped) return refuse(extension + " was stopped: the tool is stopping");
    if (run.ending == Ending::timedOut) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%g", double(timeout.count()) / 1000);
        return refuse(extension + " did not answer within " + seconds + " s and was stopped (it hung)");
    }
    if (run.ending == Ending::signaled)
        return refuse(extension + " crashed (signal " + std::to_string(run.signal) + ", " + Foundation::signalName(run.signal) + ")");
    auto answer = nlohmann::json::parse(run.output, nullptr, false);
    if (!answer.is_object()) return refuse(extension + " gave no answer the system understands (exit status " + std::to_string(run.exitStatus) + ")");
    if (auto error = ExtensionKit::Protocol::errorIn(answer)) return refuse(extension + ": " + *error);
    if (run.exitStatus != 0) return refuse(extension + " ended with status " + std::to_string(run.exitStatus));
    return answer;
}

}  // namespace device
