#pragma once
#include <map>
#include <optional>
#include <string>

#include "Foundation/URL.h"

namespace Foundation {

inline const std::string NSUserActivityTypeLockedCameraCapture = "NSUserActivityTypeLockedCameraCapture";

// A user activity handed to the system; only what is set on it travels.
class NSUserActivity {
public:
    explicit NSUserActivity(std::string activityType) : m_activityType(std::move(activityType)) {}
    const std::string& activityType() const { return m_activityType; }
    std::optional<std::string> title;
    std::optional<URL> webpageURL;
    std::map<std::string, std::string> userInfo;

private:
    std::string m_activityType;
};

}  // namespace Foundation
