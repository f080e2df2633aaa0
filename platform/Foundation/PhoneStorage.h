#pragma once
// Where the simulated phone keeps app-group data, and which app groups it grants. The phone's
// folder holds "phone.json" ({"appGroups": [...], "suitesUnavailable": [...]}) and the containers
// under "Containers/Shared/AppGroup/<group>". Taking a group away only changes the grant: the
// container stays on disk, so giving it back brings its data back.
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Result.h"

namespace Foundation {

struct PhoneConfiguration {
    std::vector<std::string> appGroups;
    std::vector<std::string> suitesUnavailable;  // groups whose defaults suite will not open
};

class PhoneStorage {
public:
    explicit PhoneStorage(std::string deviceDirectory) : m_device(std::move(deviceDirectory)) {}
    static PhoneStorage current();  // the phone of this process

    // Makes the phone's folder with the default app group if it is not there yet.
    void ensureExists(const std::string& defaultGroup) const;
    PhoneConfiguration configuration() const;
    Result<void> saveConfiguration(const PhoneConfiguration& configuration) const;

    bool hasAppGroup(const std::string& group) const;
    bool suiteAvailable(const std::string& group) const;
    std::string containerPath(const std::string& group) const;
    const std::string& deviceDirectory() const { return m_device; }

private:
    std::string m_device;
};

}  // namespace Foundation
