#pragma once
// The phone the tool plays: its folder, screen, system version and language, taken from the
// global options, and how it starts an extension.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "Foundation/Process.h"
#include "Foundation/ProcessInfo.h"
#include "Foundation/Result.h"
#include "HostAppContract.h"

namespace device {

using quorvel::kAppGroup;
inline constexpr const char* kWidgetExtension = "Quorvel_WidgetExtension";
inline constexpr const char* kShareExtension = "ShareTessiq";
inline constexpr const char* kLockedExtension = "TessiqLockedExtension";
// The system the phone plays when --os does not name one: today's.
inline constexpr const char* kDefaultOSVersion = "26.0";

// The memory the phone allows each kind of extension, in bytes; none where no figure is known (the
// locked camera capture extension), where the peak is only reported.
struct MemoryLimits {
    std::optional<uint64_t> widget = uint64_t(30) << 20;
    std::optional<uint64_t> share = uint64_t(120) << 20;
    std::optional<uint64_t> locked;

    // The limit of the extension with this executable; none for one the phone has no kind for.
    std::optional<uint64_t> forExtension(const std::string& extension) const;
    // Sets one kind's limit from "KIND=MB" (widget, share or locked; mebibytes, as the phone counts
    // them) or "KIND=none"; why the text is wrong, empty when it is right.
    std::string set(const std::string& text);
};

struct DeviceContext {
    std::string deviceDirectory;
    bool deviceGiven = false;  // named with --device
    Foundation::ScreenSize screen;
    std::string screenText = "390x844";
    std::string osVersion = kDefaultOSVersion;
    bool osGiven = false;  // named with --os
    std::string language = "en";
    std::string textSize;  // the user's Dynamic Type size; the system's default when empty
    int reloadBudget = 40;  // the widgets' timeline reloads a day (a frequently seen widget's)
    bool json = false;
    bool virtualClock = true;
    std::chrono::milliseconds timeout{10'000};  // how long an extension may take to answer
    std::string extensionDirectory;  // where the extensions are; beside the tool when empty
    MemoryLimits memoryLimits;
    size_t answerLimit = Foundation::kDefaultOutputLimit;  // bytes of an extension's answer, at most

    static std::string defaultDeviceDirectory();
    static std::string languageFromEnvironment();

    // Makes the phone's folder on first use and points this process's Foundation at it (see
    // ProcessInfoScope: a run of the tool puts back what it found).
    Foundation::Result<void> preparePhone() const;
    // Starts `extension` as its own process with `request`; its answer as JSON, or why there is
    // none (killed over its memory limit as the phone kills it, among others). Its memory is
    // recorded in this thread's ExtensionMemoryScope. Code outside extensions::ask reads answers
    // through Extensions.h, never from here.
    Foundation::Result<nlohmann::json> launch(const std::string& extension, const nlohmann::json& request) const;
    // Why the system would not start `extension` on this phone's system version; none when it would.
    std::optional<std::string> systemTooOldFor(const std::string& extension) const;
    std::string executablePath(const std::string& name) const;
    std::string bundlePath(const std::string& extension) const;
};

// Keeps what this process's Foundation was told about the phone, and puts it back when it goes, so
// that one run of the tool leaves nothing behind for the next run in the same process.
class ProcessInfoScope {
public:
    ProcessInfoScope() : m_saved(Foundation::ProcessInfo::processInfo()) {}
    ~ProcessInfoScope() { Foundation::ProcessInfo::processInfo() = m_saved; }
    ProcessInfoScope(const ProcessInfoScope&) = delete;
    ProcessInfoScope& operator=(const ProcessInfoScope&) = delete;

private:
    Foundation::ProcessInfo m_saved;
};

}  // namespace device
