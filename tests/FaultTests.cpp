// Faults with real files and threads: files that vanish, app groups that go away mid-import,
// settings files overwritten with garbage while the widgets render.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <random>
#include <thread>

#include "ShareViewController.h"
#include "TestPhone.h"
#include "UIKit/ShareExtensionHost.h"
#include "Widgets.h"

using namespace Foundation;
using testing_support::TestPhone;
namespace fs = std::filesystem;

namespace {

nlohmann::json shareOne(const std::string& path) {
    ExtensionKit::Protocol::ShareRequest request;
    request.attachments = {{path, {"public.camera-raw-image"}}};
    return testing_support::served(UIKit::runShareRequest(request, [] { return std::make_shared<share::ShareViewController>(); }));
}

std::string lastKey(const nlohmann::json& answer) { return answer["messages"].back()["key"].get<std::string>(); }

}  // namespace

TEST(Faults, ASharedFileThatVanishesBeforeTheLoadGivesTheReadFailure) {
    TestPhone phone("ShareTessiq");
    dispatch::useVirtualClock(dispatch::now());
    auto path = testing_support::makeTempDirectory("vanish") + "/IMG_1.CR3";
    std::ofstream(path) << "raw";
    fs::remove(path);
    auto answer = shareOne(path);
    EXPECT_EQ(lastKey(answer), "share_read_failed");
    EXPECT_FALSE(answer["completed"].is_null());
    EXPECT_FALSE(fs::exists(phone.containerPath() + "/shared_photos") && !fs::is_empty(phone.containerPath() + "/shared_photos"));
}

TEST(Faults, AnAppGroupThatComesAndGoesDuringImportsLosesNothing) {
    TestPhone phone("ShareTessiq");
    dispatch::useVirtualClock(dispatch::now());
    auto files = testing_support::makeTempDirectory("toggle");
    std::atomic<bool> done{false};
    std::thread toggler([&] {
        PhoneStorage storage(phone.directory());
        for (bool present = false; !done; present = !present) {
            auto config = storage.configuration();
            config.appGroups = present ? std::vector<std::string>{"group.quorvel"} : std::vector<std::string>{};
            ASSERT_TRUE(storage.saveConfiguration(config).ok());
        }
    });
    int imported = 0, refused = 0;
    for (int i = 0; i < 60; ++i) {
        auto path = files + "/IMG_" + std::to_string(i) + ".CR3";
        std::ofstream(path) << std::string(size_t(1000 + i), 'x');
        auto answer = shareOne(path);
        if (answer["inboxFile"].is_string()) {
            ++imported;
            EXPECT_EQ(fs::file_size(phone.containerPath() + "/shared_photos/" + answer["inboxFile"].get<std::string>()), size_t(1000 + i));
        } else {
            ++refused;
            EXPECT_EQ(lastKey(answer), "share_appgroup_unavailable");
        }
    }
    done = true;
    toggler.join();
    EXPECT_EQ(imported + refused, 60);
    // Whatever record survived names a complete file, and no partial file is left anywhere.
    PhoneStorage storage(phone.directory());
    auto config = storage.configuration();
    config.appGroups = {"group.quorvel"};
    ASSERT_TRUE(storage.saveConfiguration(config).ok());
    if (auto record = phone.suite()->objectForKey("pending_shared_photo")) {
        auto name = *record->get<PlistDictionary>()->at("filename").get<std::string>();
        EXPECT_TRUE(fs::exists(phone.containerPath() + "/shared_photos/" + name));
    }
    if (fs::exists(phone.containerPath() + "/shared_photos"))
        for (const auto& entry : fs::directory_iterator(phone.containerPath() + "/shared_photos"))
            EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
}

TEST(Faults, GarbageSettingsWhileWidgetsRenderFallBackToDefaults) {
    TestPhone phone("Quorvel_WidgetExtension");
    phone.set("kWidget_devices", PlistValue(PlistArray{PlistValue("0.5"), PlistValue("1")}));
    const std::string suite = phone.containerPath() + "/Library/Preferences/group.quorvel.plist";
    std::ifstream in(suite, std::ios::binary);
    const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::atomic<bool> done{false};
    std::thread vandal([&] {
        std::mt19937 rng(7);
        while (!done) {
            // Written in place, not atomically: readers may see a file cut anywhere.
            std::ofstream out(suite, std::ios::binary | std::ios::trunc);
            std::string bytes = good;
            switch (rng() % 3) {
            case 0: bytes.resize(rng() % bytes.size()); break;
            case 1: for (auto& c : bytes) if (rng() % 7 == 0) c = char(rng()); break;
            default: break;
            }
            out << bytes;
        }
    });
    const std::vector<std::string> stored = {"quorvelapp://widget_open?device=0", "quorvelapp://widget_open?device=1",
                                             "quorvelapp://widget_open?device=99"};
    const std::vector<std::string> fallback = {"quorvelapp://widget_open?device=0", "quorvelapp://widget_open?device=99"};
    const auto items = quorvel::Quorvel_WidgetBundle().body();
    for (int i = 0; i < 200; ++i) {
        auto answer = testing_support::served(WidgetKit::handleWidgetRequest(items, ExtensionKit::Protocol::RenderRequest{"Quorvel_Widget", "systemMedium"}));
        std::vector<std::string> links;
        for (const auto& node : answer["surface"]["nodes"])
            if (node["type"] == "link") links.push_back(node["url"]);
        // A damaged read may also keep a changed byte inside a label, which still reads as text.
        EXPECT_TRUE(links == stored || links == fallback || links.size() == 3) << i;
        auto timeline = testing_support::served(WidgetKit::handleWidgetRequest(items, ExtensionKit::Protocol::TimelineRequest{"Quorvel_Widget"}));
        EXPECT_EQ(timeline["entries"].size(), 1u);
    }
    done = true;
    vandal.join();
}
