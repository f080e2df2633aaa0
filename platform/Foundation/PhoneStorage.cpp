#include "Foundation/PhoneStorage.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <unistd.h>

#include "Foundation/ProcessInfo.h"
#include "Foundation/System.h"

namespace Foundation {

namespace fs = std::filesystem;

PhoneStorage PhoneStorage::current() { return PhoneStorage(ProcessInfo::processInfo().deviceDirectory); }

void PhoneStorage::ensureExists(const std::string& defaultGroup) const {
    std::error_code ec;
    fs::create_directories(m_device, ec);
    if (!fs::exists(fs::path(m_device) / "phone.json")) {
        PhoneConfiguration configuration;
        configuration.appGroups.push_back(defaultGroup);
        (void)saveConfiguration(configuration);  // a phone that cannot be written shows up at first use
    }
}

PhoneConfiguration PhoneStorage::configuration() const {
    PhoneConfiguration configuration;
    if (m_device.empty()) return configuration;
    std::ifstream in(fs::path(m_device) / "phone.json");
    if (!in) return configuration;
    auto json = nlohmann::json::parse(in, nullptr, false);
    if (!json.is_object()) return configuration;
    auto strings = [&](const char* key, std::vector<std::string>& out) {
        if (!json.contains(key) || !json[key].is_array()) return;
        for (const auto& item : json[key])
            if (item.is_string()) out.push_back(item.get<std::string>());
    };
    strings("appGroups", configuration.appGroups);
    strings("suitesUnavailable", configuration.suitesUnavailable);
    return configuration;
}

Result<void> PhoneStorage::saveConfiguration(const PhoneConfiguration& configuration) const {
    nlohmann::json json = {{"appGroups", configuration.appGroups},
                           {"suitesUnavailable", configuration.suitesUnavailable}};
    return System::writeFileAtomically((fs::path(m_device) / "phone.json").string(), json.dump(2) + "\n");
}

bool PhoneStorage::hasAppGroup(const std::string& group) const {
    auto groups = configuration().appGroups;
    return std::find(groups.begin(), groups.end(), group) != groups.end();
}

bool PhoneStorage::suiteAvailable(const std::string& group) const {
    auto config = configuration();
    return std::find(config.appGroups.begin(), config.appGroups.end(), group) != config.appGroups.end() &&
           std::find(config.suitesUnavailable.begin(), config.suitesUnavailable.end(), group) ==
               config.suitesUnavailable.end();
}

std::string PhoneStorage::containerPath(const std::string& group) const {
    return (fs::path(m_device) / "Containers" / "Shared" / "AppGroup" / group).string();
}

}  // namespace Foundation
