// The locked camera capture extension: the view finder's states and transitions, its layout, and
// the keep-alive camera.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "LockedCameraCapture/ExtensionHost.h"
#include "TessiqLockedExtension.h"
#include "TestPhone.h"

using namespace tessiq;
using testing_support::TestPhone;

namespace {

class LockedTest : public ::testing::Test {
protected:
    nlohmann::json run(const std::string& script, CoreGraphics::CGSize screen = {390, 844}) {
        auto events = LockedCameraCapture::parseScript(script);
        EXPECT_TRUE(events.ok()) << (events.ok() ? "" : events.error().localizedDescription);
        return LockedCameraCapture::runLockedLaunch(TessiqLockedExtension().body(), *events, screen, "icon_c");
    }
    TestPhone phone{"TessiqLockedExtension"};
};

struct Expected {
    bool isLaunching, showError;
    int openRequests;
    const char* label;
};
constexpr const char* kPrompt = "解锁以启动澄屿相机";
constexpr const char* kRetry = "解锁失败，点击重试";

}  // namespace

TEST_F(LockedTest, TransitionTable) {
    struct Case { const char* name; const char* script; Expected last; };
    const Case cases[] = {
        {"appearing asks at once", "appear", {true, false, 1, kPrompt}},
        {"pending + open returns stays pending", "appear,unlock-ok", {true, false, 1, kPrompt}},
        {"pending + open throws fails", "appear,unlock-fail", {false, true, 1, kRetry}},
        {"failed + tap asks again at once", "appear,unlock-fail,tap", {true, false, 2, kPrompt}},
        {"pending + tap does nothing", "appear,tap,tap", {true, false, 1, kPrompt}},
        {"succeeded + tap does nothing", "appear,unlock-ok,tap", {true, false, 1, kPrompt}},
        {"retry can fail again", "appear,unlock-fail,tap,unlock-fail", {false, true, 2, kRetry}},
        {"retries have no limit", "appear,unlock-fail,tap,unlock-fail,tap,unlock-fail,tap", {true, false, 4, kPrompt}},
        {"coming back makes no second automatic request", "appear,unlock-fail,disappear,appear", {false, true, 1, kRetry}},
        {"an open request outlives leaving the screen", "appear,disappear,unlock-fail", {false, true, 1, kRetry}},
        {"an unanswered system does nothing", "appear,unlock-ok,unlock-fail", {true, false, 1, kPrompt}},
    };
    for (const auto& c : cases) {
        auto answer = run(c.script);
        const auto& step = answer["steps"].back();
        EXPECT_EQ(step["isLaunching"], c.last.isLaunching) << c.name;
        EXPECT_EQ(step["showError"], c.last.showError) << c.name;
        EXPECT_EQ(step["openRequests"], c.last.openRequests) << c.name;
        EXPECT_EQ(step["label"], c.last.label) << c.name;
        EXPECT_EQ(step["hasAutoLaunched"], true) << c.name;
        for (const auto& s : answer["steps"]) EXPECT_FALSE(s["isLaunching"].get<bool>() && s["showError"].get<bool>()) << c.name;
        for (const auto& activity : answer["activities"]) {
            EXPECT_EQ(activity["type"], "NSUserActivityTypeLockedCameraCapture") << c.name;
            EXPECT_TRUE(activity["url"].is_null()) << c.name;
            EXPECT_TRUE(activity["userInfo"].is_null()) << c.name;
        }
        EXPECT_EQ(answer["activities"].size(), size_t(c.last.openRequests)) << c.name;
    }
}

TEST_F(LockedTest, TheCameraGetsAStopThenAStartWhenTheViewComesBack) {
    auto answer = run("appear,disappear,appear");
    EXPECT_EQ(answer["steps"][0]["camera"], nlohmann::json({"start"}));
    EXPECT_EQ(answer["steps"][1]["camera"], nlohmann::json({"stop"}));
    EXPECT_EQ(answer["steps"][2]["camera"], nlohmann::json({"start"}));
}

TEST_F(LockedTest, ATapBeforeTheAppearanceTaskSendsTheOnlyRequest) {
    auto session = std::make_shared<LockedCameraCapture::LockedCameraCaptureSession>();
    SwiftUI::ViewHost<TessiqLockedExtensionViewFinder> host(TessiqLockedExtension().body().content(session), {390, 844});
    host.appear();                      // the appearance task is queued, not yet run
    EXPECT_TRUE(host.tap({10, 10}));    // a tap on the black far from icon and label
    dispatch::runMainUntilIdle();
    EXPECT_EQ(session->openRequestCount(), 1u);
    auto view = host.bound();
    EXPECT_TRUE(view.hasAutoLaunched.get());
    EXPECT_TRUE(view.isLaunching.get());
}

TEST_F(LockedTest, StateIsMadeOncePerInstalledView) {
    auto session = std::make_shared<LockedCameraCapture::LockedCameraCaptureSession>();
    SwiftUI::ViewHost<TessiqLockedExtensionViewFinder> host(TessiqLockedExtension().body().content(session), {390, 844});
    auto first = host.bound().camera.get();
    for (int i = 0; i < 3; ++i) {
        host.layout();
        EXPECT_EQ(host.bound().camera.get(), first);
    }
}

TEST_F(LockedTest, LayoutOnEveryScreen) {
    const CoreGraphics::CGSize screens[] = {{390, 844}, {430, 932}, {375, 667}, {414, 896}, {360, 780}};
    for (auto screen : screens) {
        auto answer = run("appear", screen);
        const auto& icon = answer["icon"];
        EXPECT_DOUBLE_EQ(icon["x"].get<double>(), screen.width / 2 - 44);
        EXPECT_DOUBLE_EQ(icon["y"].get<double>(), screen.height / 2 - 44);
        EXPECT_EQ(icon["width"], 88);
        EXPECT_NEAR(answer["labelCenter"]["x"].get<double>(), screen.width / 2, 1e-6);
        EXPECT_NEAR(answer["labelCenter"]["y"].get<double>(), (screen.height / 2 + 44 + screen.height) / 2, 1e-6);
    }
    auto answer = run("appear");
    EXPECT_EQ(answer["icon"], nlohmann::json({{"x", 151.0}, {"y", 378.0}, {"width", 88.0}, {"height", 88.0}}));
    EXPECT_EQ(answer["labelCenter"], nlohmann::json({{"x", 195.0}, {"y", 655.0}}));
}

TEST_F(LockedTest, ScriptsAreCheckedWhole) {
    using ExtensionKit::Protocol::LockedEvent;
    for (const char* bad : {"", "appear,", "appear,jump", "tap;appear", ",,"})
        EXPECT_FALSE(LockedCameraCapture::parseScript(bad).ok()) << bad;
    EXPECT_EQ(*LockedCameraCapture::parseScript(" appear , tap "), (std::vector<LockedEvent>{LockedEvent::appear, LockedEvent::tap}));
}

TEST(KeepAliveCamera, StartEnqueuesNothingAndStopAlwaysEnqueues) {
    long looks = AVFoundation::AVCaptureDevice::discoveryCount();
    auto camera = std::make_shared<KeepAliveCamera>();
    EXPECT_EQ(AVFoundation::AVCaptureDevice::discoveryCount(), looks);  // making one touches no device
    EXPECT_FALSE(camera->isEnabled());
    camera->start();
    dispatch::runMainUntilIdle();
    EXPECT_TRUE(camera->session()->calls().empty());
    EXPECT_FALSE(camera->configured());
    camera->stop();
    camera->stop();
    dispatch::runMainUntilIdle();
    EXPECT_EQ(camera->session()->calls(), (std::vector<std::string>{"isRunning", "isRunning"}));
    EXPECT_FALSE(camera->session()->isRunning());
    EXPECT_EQ(AVFoundation::AVCaptureDevice::discoveryCount(), looks);
    EXPECT_EQ(camera->queue()->label(), "tessiq.locked.keepalive");
}

TEST(KeepAliveCamera, AStopWaitingForAReleasedCameraDoesNothing) {
    auto camera = std::make_shared<KeepAliveCamera>();
    auto session = camera->session();
    auto queue = camera->queue();
    std::mutex mutex;
    std::condition_variable released;
    bool go = false;
    queue->async([&] {
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return go; });
    });
    camera->stop();     // waits behind the blocker
    camera.reset();     // the view state goes away
    {
        std::lock_guard lock(mutex);
        go = true;
    }
    released.notify_all();
    dispatch::runMainUntilIdle();
    EXPECT_TRUE(session->calls().empty());
}
