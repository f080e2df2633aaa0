#include "Foundation/ProcessInfo.h"
#include "Foundation/Strings.h"

#include <cstdio>
#include <tuple>

namespace Foundation {

OperatingSystemVersion OperatingSystemVersion::parse(const std::string& text) {
    OperatingSystemVersion version{0, 0, 0};
    std::sscanf(text.c_str(), "%d.%d.%d", &version.majorVersion, &version.minorVersion, &version.patchVersion);
    return version;
}

std::string OperatingSystemVersion::text() const {
    std::string result = joinedText({std::to_string(majorVersion), ".", std::to_string(minorVersion)});
    if (patchVersion) result.append(".").append(std::to_string(patchVersion));
    return result;
}

bool OperatingSystemVersion::isAtLeast(const OperatingSystemVersion& other) const {
    return std::tie(majorVersion, minorVersion, patchVersion) >= std::tie(other.majorVersion, other.minorVersion, other.patchVersion);
}

bool ScreenSize::parse(const std::string& text, ScreenSize& out) {
    double w = 0, h = 0;
    char tail = 0;
    // Written as a test that NaN fails too.
    if (std::sscanf(text.c_str(), "%lfx%lf%c", &w, &h, &tail) != 2 || !(w > 0 && w <= 10000) || !(h > 0 && h <= 10000))
        return false;
    out = {w, h};
    return true;
}

ProcessInfo& ProcessInfo::processInfo() {
    static ProcessInfo info;
    return info;
}

bool ProcessInfo::isOperatingSystemAtLeastVersion(OperatingSystemVersion version) const {
    return operatingSystemVersion.isAtLeast(version);
}

}  // namespace Foundation
