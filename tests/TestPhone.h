#pragma once
// A throwaway phone for a test: its own folder with the app group, and this process's Foundation
// pointed at it.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "Foundation/Bundle.h"
#include "Foundation/PhoneStorage.h"
#include "Foundation/ProcessInfo.h"
#include "Foundation/Result.h"
#include "Foundation/UserDefaults.h"
#include "dispatch/DispatchQueue.h"

namespace testing_support {

// The answer to a request the extension must serve; a test failure that says why not otherwise.
inline nlohmann::json served(Foundation::Result<nlohmann::json> answer) {
    if (answer) return std::move(answer).release();
    ADD_FAILURE() << "no answer: " << answer.error().localizedDescription;
    return nullptr;
}

inline std::string makeTempDirectory(const std::string& tag) {
    std::string pattern = (std::filesystem::temp_directory_path() / ("quorvel-" + tag + "-XXXXXX")).string();
    char* made = ::mkdtemp(pattern.data());
    EXPECT_NE(made, nullptr);
    return pattern;
}

class TestPhone {
public:
    explicit TestPhone(const std::string& bundle = "") : m_directory(makeTempDirectory("phone")) {
        Foundation::PhoneStorage(m_directory).ensureExists("group.quorvel");
        auto& info = Foundation::ProcessInfo::processInfo();
        info.deviceDirectory = m_directory;
        info.screen = {390, 844};
        info.operatingSystemVersion = {18, 0, 0};
        info.preferredLanguages = {"en"};
        if (!bundle.empty()) Foundation::Bundle::setMainBundlePath(std::string(QUORVEL_BIN_DIR) + "/" + bundle + ".bundle");
    }
    ~TestPhone() {
        dispatch::resetForTesting();
        std::error_code ec;
        std::filesystem::remove_all(m_directory, ec);
    }
    const std::string& directory() const { return m_directory; }

    std::unique_ptr<Foundation::UserDefaults> suite() const { return Foundation::UserDefaults::initWithSuiteName("group.quorvel"); }
    void set(const std::string& key, const Foundation::PlistValue& value) const { ASSERT_TRUE(suite()->setObject(value, key).ok()); }
    void removeAppGroup() const {
        Foundation::PhoneStorage phone(m_directory);
        auto config = phone.configuration();
        config.appGroups.clear();
        ASSERT_TRUE(phone.saveConfiguration(config).ok());
    }
    void makeSuiteUnavailable() const {
        Foundation::PhoneStorage phone(m_directory);
        auto config = phone.configuration();
        config.suitesUnavailable = {"group.quorvel"};
        ASSERT_TRUE(phone.saveConfiguration(config).ok());
    }
    std::string containerPath() const { return Foundation::PhoneStorage(m_directory).containerPath("group.quorvel"); }

private:
    std::string m_directory;
};

}  // namespace testing_support
