// What each extension answers to a request it cannot serve, as the system reads it: one
// {"error": TEXT} document and exit status 1. A request the protocol refuses says "bad request: "
// and names the field; one the extension cannot serve says why in its own words.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "ExtensionKit/ExtensionMain.h"
#include "LockedCameraCapture/ExtensionHost.h"
#include "ShareViewController.h"
#include "TessiqLockedExtension.h"
#include "TestPhone.h"
#include "UIKit/ShareExtensionHost.h"
#include "Widgets.h"

using testing_support::TestPhone;

TEST(ExtensionAnswers, ABadRequestIsOneErrorDocumentWithStatusOne) {
    struct Extension {
        const char* bundle;
        ExtensionKit::RequestHandler handler;
    };
    const Extension widget{"Quorvel_WidgetExtension", WidgetKit::widgetExtensionHandler<quorvel::Quorvel_WidgetBundle>()};
    const Extension share{"ShareTessiq", UIKit::shareExtensionHandler<share::ShareViewController>()};
    const Extension locked{"TessiqLockedExtension", LockedCameraCapture::lockedExtensionHandler<tessiq::TessiqLockedExtension>("icon_c")};
    const std::string kinds = "(expected one of: list, timeline, render, pressControl, intents, performIntent, share, locked)";
    const std::string events = "(expected one of: appear, disappear, tap, unlock-ok, unlock-fail)";
    struct Case {
        const Extension& extension;
        std::string request;
        std::string answer;
    };
    // A value nested a hundred thousand deep where a name belongs: named as what it is, never printed.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // One event past the most a script plays, as text and as an array.
    std::string longScript = "tap", longArray = R"("tap")";
    for (int i = 0; i < 500; ++i) longScript += ",tap", longArray += R"(,"tap")";
    const std::string tooLong = R"({"error":"bad request: \"script\": the script has more than 500 events, the most the view finder plays"})";
    const std::vector<Case> cases = {
        {widget, "", R"({"error":"bad request: the request is not a JSON object"})"},
        {widget, R"({"request":)" + deep + "}", R"({"error":"bad request: \"request\": unknown value (an array) )" + kinds + R"("})"},
        {widget, R"({"request":"render","kind":"Quorvel_Widget","colorScheme":{"a":)" + deep + "}}",
         R"j({"error":"bad request: \"colorScheme\": unknown value (an object) (expected one of: light, dark)"})j"},
        {locked, R"({"request":"locked","script":[)" + deep + "]}",
         R"({"error":"bad request: \"script\": unknown value (an array) )" + events + R"("})"},
        {widget, "[1]", R"({"error":"bad request: the request is not a JSON object"})"},
        {widget, R"({"request":"list")", R"({"error":"bad request: the request is not a JSON object"})"},
        {widget, "{}", R"({"error":"bad request: \"request\" is missing: expected the kind of request"})"},
        {widget, R"({"request":"fly"})", R"({"error":"bad request: \"request\": unknown value \"fly\" )" + kinds + R"("})"},
        {widget, R"({"request":7})", R"({"error":"bad request: \"request\": unknown value 7 )" + kinds + R"("})"},
        {widget, R"({"request":"share"})", R"({"error":"a widget extension does not serve \"share\" requests"})"},
        {widget, R"({"request":"timeline"})", R"({"error":"bad request: \"kind\" is missing: expected a string"})"},
        {widget, R"({"request":"timeline","kind":"Nope"})", R"({"error":"the bundle has no widget of kind \"Nope\""})"},
        {widget, R"({"request":"render","kind":"Quorvel_Widget","family":"systemHuge"})",
         R"({"error":"\"family\": unknown widget family \"systemHuge\""})"},
        {widget, R"({"request":"render","kind":"Quorvel_Widget","colorScheme":"sepia"})",
         R"j({"error":"bad request: \"colorScheme\": unknown value \"sepia\" (expected one of: light, dark)"})j"},
        {widget, R"({"request":"pressControl","kind":"Nope"})", R"({"error":"the bundle has no control of kind \"Nope\""})"},
        {widget, R"({"request":"performIntent"})", R"({"error":"bad request: \"name\" is missing: expected a string"})"},
        {widget, R"({"request":"performIntent","name":"Nope"})", R"({"error":"this extension declares no intent named Nope"})"},
        {share, "{}", R"({"error":"bad request: \"request\" is missing: expected the kind of request"})"},
        {share, R"({"request":"list"})", R"({"error":"a share extension serves share requests only"})"},
        {share, R"({"request":"share","attachments":[{}]})", R"({"error":"bad request: \"path\" is missing: expected a string"})"},
        {share, R"({"request":"share","attachments":[{"path":"a"},2]})", R"({"error":"bad request: \"attachments[1]\": expected a JSON object"})"},
        {locked, R"({"request":"render"})", R"({"error":"a locked camera capture extension does not serve \"render\" requests"})"},
        {locked, R"({"request":"performIntent","name":"Nope"})", R"({"error":"this extension declares no intent named Nope"})"},
        {locked, R"({"request":"locked","script":[]})", R"({"error":"bad request: \"script\": the script has no events"})"},
        {locked, R"({"request":"locked","script":"appear,jump"})", R"({"error":"bad request: \"script\": unknown value \"jump\" )" + events + R"("})"},
        {locked, R"({"request":"locked","script":")" + longScript + R"("})", tooLong},
        {locked, R"({"request":"locked","script":[)" + longArray + "]}", tooLong},
    };
    for (const auto& c : cases) {
        const TestPhone phone{c.extension.bundle};
        const auto served = ExtensionKit::serveRequest(c.request, c.extension.handler);
        EXPECT_EQ(served.answer.dump(), c.answer) << c.extension.bundle << " " << c.request;
        EXPECT_EQ(served.status, 1) << c.extension.bundle << " " << c.request;
        EXPECT_FALSE(served.internalError) << c.extension.bundle << " " << c.request;
    }
    // And a request each can serve is answered with status 0, the longest script among them.
    const std::string longest = R"({"request":"locked","script":")" + longScript.substr(4) + R"("})";
    for (const auto& [extension, request] : std::vector<std::pair<const Extension*, std::string>>{
             {&widget, R"({"request":"list"})"}, {&locked, R"({"request":"intents"})"}, {&locked, longest}, {&share, R"({"request":"share","noItems":true,"overlay":false})"}}) {
        const TestPhone phone{extension->bundle};
        dispatch::useVirtualClock(dispatch::now());
        const auto served = ExtensionKit::serveRequest(request, extension->handler);
        EXPECT_EQ(served.status, 0) << extension->bundle << " " << request << ": " << served.answer.dump();
        EXPECT_FALSE(served.answer.contains("error")) << extension->bundle << " " << request << ": " << served.answer.dump();
    }
}

// An extension reads its request up to a bound, and past it says so by name rather than reading on.
TEST(ExtensionAnswers, ARequestIsReadUpToItsBound) {
    const struct {
        std::size_t bytes, limit;
        bool read;
    } cases[] = {
        {0, 1 << 20, true},
        {(1 << 20) - 1, 1 << 20, true},
        {1 << 20, 1 << 20, true},
        {(1 << 20) + 1, 1 << 20, false},
        {3 << 20, 1 << 20, false},
        {(1 << 20) + 70000, 1 << 20, false},  // past the bound within a block, not at its edge
    };
    for (const auto& c : cases) {
        std::istringstream in(std::string(c.bytes, 'x'));
        const auto request = ExtensionKit::readRequest(in, c.limit);
        ASSERT_EQ(request.ok(), c.read) << c.bytes;
        if (c.read) EXPECT_EQ(request->size(), c.bytes);
        else EXPECT_NE(request.error().localizedDescription.find("larger than " + std::to_string(c.limit >> 20) + " MiB"), std::string::npos)
            << request.error().localizedDescription;
    }
}
