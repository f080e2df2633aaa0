// A settings suite made of arbitrary bytes, then the widget timeline and every widget view.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "Foundation/Bundle.h"
#include "Foundation/PhoneStorage.h"
#include "Foundation/ProcessInfo.h"
#include "Widgets.h"

namespace {
std::string g_suite;

void setUp() {
    auto phone = std::filesystem::temp_directory_path() / ("quorvel-fuzz-phone-" + std::to_string(::getpid()));
    Foundation::PhoneStorage(phone.string()).ensureExists("group.quorvel");
    Foundation::ProcessInfo::processInfo().deviceDirectory = phone.string();
    Foundation::Bundle::setMainBundlePath(std::string(QUORVEL_BIN_DIR) + "/Quorvel_WidgetExtension.bundle");
    auto prefs = std::filesystem::path(Foundation::PhoneStorage(phone.string()).containerPath("group.quorvel")) / "Library" / "Preferences";
    std::filesystem::create_directories(prefs);
    g_suite = (prefs / "group.quorvel.plist").string();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (g_suite.empty()) setUp();
    {
        std::ofstream out(g_suite, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    const auto items = quorvel::Quorvel_WidgetBundle().body();
    const std::pair<const char*, const char*> surfaces[] = {
        {"Quorvel_Widget", "systemMedium"}, {"Quorvel_Widget", "systemSmall"},
        {"Quorvel_LockScreenWidgetFor1x", "accessoryCircular"}, {"Quorvel_LockScreenWidgetForQuickStart", "accessoryCircular"}};
    // Damaged settings fall back to their defaults: every surface is still drawn, never refused.
    if (!WidgetKit::handleWidgetRequest(items, ExtensionKit::Protocol::TimelineRequest{"Quorvel_Widget"})) __builtin_trap();
    for (const auto& [kind, family] : surfaces)
        if (!WidgetKit::handleWidgetRequest(items, ExtensionKit::Protocol::RenderRequest{kind, family})) __builtin_trap();
    return 0;
}
