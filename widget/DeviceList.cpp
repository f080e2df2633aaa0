#include "DeviceList.h"

#include "Foundation/UserDefaults.h"

namespace quorvel {

std::vector<std::string> readDeviceList() {
    const std::vector<std::string> fallback{"1"};
    auto defaults = Foundation::UserDefaults::initWithSuiteName(kAppGroup);
    if (!defaults) return fallback;
    auto array = defaults->arrayForKey(kDevicesKey);
    if (!array) return fallback;
    std::vector<std::string> labels;
    for (const auto& element : *array) {
        const auto* text = element.get<std::string>();
        if (!text) return fallback;  // one element that is not text rejects the whole list
        labels.push_back(*text);
    }
    return labels;
}

}  // namespace quorvel
