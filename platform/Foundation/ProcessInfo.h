#pragma once
// What the simulated phone tells a process about itself: where the phone keeps its data, the
// screen, the system version, the user's languages and text size. The extension main fills it in from what
// the system passes; tests set it directly.
#include <string>
#include <vector>

namespace Foundation {

struct OperatingSystemVersion {
    int majorVersion = 18;
    int minorVersion = 0;
    int patchVersion = 0;
    static OperatingSystemVersion parse(const std::string& text);  // "18.0", "17.4.1"
    std::string text() const;
    bool isAtLeast(const OperatingSystemVersion& other) const;
};

struct ScreenSize {
    double width = 390;
    double height = 844;
    static bool parse(const std::string& text, ScreenSize& out);  // "390x844": positive, finite, at most 10000
};

class ProcessInfo {
public:
    static ProcessInfo& processInfo();

    std::string deviceDirectory;                    // the phone's data folder
    ScreenSize screen;
    OperatingSystemVersion operatingSystemVersion;
    std::vector<std::string> preferredLanguages{"en"};
    // The text size the user chose in Settings, by its Dynamic Type name ("large" is the default).
    std::string preferredContentSizeCategory = "large";
    std::string bundleIdentifier;                   // of the running extension, if any

    bool isOperatingSystemAtLeastVersion(OperatingSystemVersion version) const;
};

}  // namespace Foundation
