/*
 * Checks the intent layer: the two screens' raw values and display text, the launch intent's
 * optional screen parameter, that each intent's title is built once and reused, which URL each
 * intent opens and on which thread, the control widget's button wiring, and the capture intent's
 * fieldless context coding.
 */
#include <gtest/gtest.h>

#include "AppCaptureIntent.h"
#include "AppIntents/IntentSystem.h"
#include "LaunchIntents.h"
#include "Quorvel_ControlWidgetControl.h"
#include "TestPhone.h"

using namespace quorvel;
using testing_support::TestPhone;

// Raw values must match exactly, so a different case, a trailing space or an empty string gives no
// case: "timer" parses, while "Timer" and "timer " do not.
TEST(LaunchAppEnum, RawValues) {
    struct Case { const char* raw; std::optional<LaunchAppEnum> expected; };
    const Case cases[] = {
        {"timer", LaunchAppEnum::timer}, {"history", LaunchAppEnum::history}, {"Timer", std::nullopt},
        {"HISTORY", std::nullopt},       {"", std::nullopt},                 {"timer ", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(LaunchAppEnum::fromRawValue(c.raw), c.expected) << c.raw;
    EXPECT_EQ(LaunchAppEnum::history.rawValue(), "history");
    EXPECT_EQ(LaunchAppEnum::caseDisplayRepresentations().at(LaunchAppEnum::history).title.key(), "History");
    EXPECT_EQ(LaunchAppEnum::caseDisplayRepresentations().at(LaunchAppEnum::timer).title.key(), "Timer");
    EXPECT_EQ(LaunchAppEnum::typeDisplayRepresentation().name.key(), "Productivity Timer's app screens");
    // allCases lists timer before history, the same order that supportedRawValues reports for the
    // parameter.
    EXPECT_EQ(LaunchAppEnum::allCases(), (std::vector<LaunchAppEnum>{LaunchAppEnum::timer, LaunchAppEnum::history}));
}

TEST(LaunchAppIntent, StartsWithoutATargetAndOffersBothScreens) {
    LaunchAppIntent intent;
    // The parameter has no default value, so a fresh intent has no target until a raw value is
    // accepted.
    EXPECT_FALSE(intent.target().has_value());
    EXPECT_EQ(intent.parameter.supportedRawValues(), (std::vector<std::string>{"timer", "history"}));
    EXPECT_EQ(intent.parameter.title().key(), "澄屿相机");
    EXPECT_FALSE(intent.parameter.options().defaultValue.has_value());
    // setRawValue refuses a value outside supportedRawValues with the same case-sensitive matching
    // as fromRawValue.
    EXPECT_FALSE(intent.parameter.setRawValue("Timer"));
    EXPECT_TRUE(intent.parameter.setRawValue("history"));
    EXPECT_EQ(intent.target(), LaunchAppEnum::history);
    EXPECT_TRUE(AppIntents::IntentTraits<LaunchAppIntent>::openAppWhenRun());
}

TEST(Intents, TitlesAreBuiltOnceAndKept) {
    const auto* first = &URLLaunchAppIntent::title();
    const auto* capture = &AppCaptureIntent::title();
    const auto* launch = &LaunchAppIntent::title();
    // The counter is read only after every title exists, so the repeated calls in the loop must
    // add none: each title() hands back the object it built the first time.
    long made = AppIntents::LocalizedStringResource::constructions();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(&URLLaunchAppIntent::title(), first);
        EXPECT_EQ(&AppCaptureIntent::title(), capture);
        EXPECT_EQ(&LaunchAppIntent::title(), launch);
    }
    EXPECT_EQ(AppIntents::LocalizedStringResource::constructions(), made);
    EXPECT_EQ(first->key(), "澄屿相机");
    EXPECT_EQ(launch->key(), "启动");
}

TEST(Intents, PerformedResultsOpenTheWidgetURLWithoutADevice) {
    TestPhone phone;
    auto url = AppIntents::performIntent(URLLaunchAppIntent());
    EXPECT_EQ(url.openedURL, "quorvelapp://widget_open");
    EXPECT_EQ(url.followUpIntent, "OpenURLIntent");
    EXPECT_FALSE(url.performedOnMainThread);  // the general executor

    auto capture = AppIntents::performIntent(AppCaptureIntent());
    EXPECT_EQ(capture.openedURL, "quorvelapp://widget_open");
    // The capture intent reports the main thread while opening the same URL as the URL intent.
    EXPECT_TRUE(capture.performedOnMainThread);
    auto parsed = Foundation::URL::fromString(*capture.openedURL);
    // The opened URL has no query items, so nothing about the capture travels in it.
    EXPECT_TRUE(parsed->queryItems().empty());
}

TEST(Intents, ControlRunsURLLaunchAppIntent) {
    TestPhone phone;
    auto control = Quorvel_ControlWidgetControl().body();
    EXPECT_EQ(control.kind, "brevanta.camera.app.Quorvel-Widget");
    EXPECT_EQ(control.button.actionIntentName, "URLLaunchAppIntent");
    EXPECT_EQ(control.button.label.systemImage, "camera.aperture");
    // Pressing the button runs the intent named by actionIntentName and opens the same widget URL
    // as performing that intent directly.
    auto outcome = control.button.perform();
    EXPECT_EQ(outcome.intent, "URLLaunchAppIntent");
    EXPECT_EQ(outcome.openedURL, "quorvelapp://widget_open");
}

TEST(AppContext, EncodesToAnEmptyObjectAndDecodesAnything) {
    // Starting from a string shows that encode replaces the target with an empty object instead of
    // merging into it.
    nlohmann::json encoded = "placeholder";
    AppCaptureIntent::AppContext{}.encode(encoded);
    EXPECT_EQ(encoded, nlohmann::json::object());
    EXPECT_EQ(encoded.dump(), "{}");
    // An object, an array, null and a number all decode, because the context has no fields to
    // read.
    for (const char* payload : {"{}", R"({"a":1,"nested":{"b":[1,2]}})", "[]", "null", "42"}) {
        auto json = nlohmann::json::parse(payload);
        (void)AppCaptureIntent::AppContext::decode(json);  // never fails
    }
    // The context has no coding key for any name or index.
    EXPECT_FALSE(AppCaptureIntent::AppContext::codingKey("anything").has_value());
    EXPECT_FALSE(AppCaptureIntent::AppContext::codingKey(0).has_value());
}
