// The device tool's command line run in this process, several times over: each run reads its own
// options and its own phone, so nothing one run was told is seen by the next. (A few runs of the
// real binary stay in cli_check.py and the other scripts.)
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands/ToolMain.h"
#include "TestPhone.h"

namespace fs = std::filesystem;

namespace {

struct Run {
    int status = 0;
    std::string out, err;
    nlohmann::json json() const { return nlohmann::json::parse(out, nullptr, false); }
};

// One run of `quorvel ARGS...`, its output captured; serve is not run here.
Run runQuorvel(std::vector<std::string> args) {
    args.insert(args.begin(), "quorvel");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Run run;
    run.status = device::runTool(int(argv.size()), argv.data(), [](const device::Tool&, const device::ServeOptions&, int, char**) {
        return device::Result<void>(device::failure("serve is not run in these tests"));
    });
    run.out = testing::internal::GetCapturedStdout();
    run.err = testing::internal::GetCapturedStderr();
    return run;
}

class ToolRuns : public ::testing::Test {
protected:
    // Phones of the test's own; the extensions are the ones built beside this test.
    std::string phoneA = testing_support::makeTempDirectory("tool-a"), phoneB = testing_support::makeTempDirectory("tool-b");
    ~ToolRuns() override {
        std::error_code ec;
        fs::remove_all(phoneA, ec);
        fs::remove_all(phoneB, ec);
    }
};

}  // namespace

TEST_F(ToolRuns, EachRunSeesOnlyItsOwnOptions) {
    // Rows in order; each row's options differ from the row before, so an option kept from an
    // earlier run (a static, a global) shows as a wrong answer here.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        std::function<void(const nlohmann::json&)> check;
    };
    const std::vector<Case> cases = {
        {"perform in the locked extension", {"--device", phoneA, "--json", "intent", "perform", "AppCaptureIntent", "--extension", "locked"}, 0,
         [](const nlohmann::json& j) { EXPECT_EQ(j.value("extension", ""), "locked"); }},
        {"then list, with the default extension", {"--device", phoneA, "--json", "intent", "list"}, 0,
         [](const nlohmann::json& j) { EXPECT_EQ(j.value("extension", ""), "widget"); }},
        {"a timeline of the small family", {"--device", phoneA, "--json", "widget", "timeline", "--kind", "Quorvel_Widget", "--family", "systemSmall"}, 0,
         [](const nlohmann::json& j) { EXPECT_EQ(j.value("family", ""), "systemSmall"); }},
        // The widget declares systemMedium first.
        {"then one with the widget's first family", {"--device", phoneA, "--json", "widget", "timeline", "--kind", "Quorvel_Widget"}, 0,
         [](const nlohmann::json& j) { EXPECT_EQ(j.value("family", ""), "systemMedium"); }},
        {"a placeholder", {"--device", phoneA, "--json", "widget", "timeline", "--kind", "Quorvel_Widget", "--request", "placeholder"}, 0,
         [](const nlohmann::json& j) { EXPECT_EQ(j.value("request", ""), "placeholder"); }},
        {"then the default request", {"--device", phoneA, "--json", "widget", "timeline", "--kind", "Quorvel_Widget"}, 0,
         [](const nlohmann::json& j) { EXPECT_EQ(j.value("request", ""), "timeline"); }},
        {"the app group taken, suite only", {"--device", phoneA, "--json", "appgroup", "remove", "--suite-only"}, 0,
         [](const nlohmann::json& j) { EXPECT_EQ(j.value("suiteOnly", false), true); }},
        {"then the whole group", {"--device", phoneB, "--json", "appgroup", "remove"}, 0,
         [](const nlohmann::json& j) { EXPECT_EQ(j.value("suiteOnly", true), false); }},
    };
    for (const auto& c : cases) {
        const auto run = runQuorvel(c.args);
        EXPECT_EQ(run.status, c.status) << c.what << ": " << run.err;
        const auto json = run.json();
        ASSERT_TRUE(json.is_object()) << c.what << ": " << run.out << run.err;
        c.check(json);
    }
}

TEST_F(ToolRuns, EachRunUsesItsOwnPhone) {
    // A value set on one phone is not there on the other, whichever phone the previous run used.
    const auto get = [](const std::string& phone) { return runQuorvel({"--device", phone, "--json", "settings", "get", "kWidget_bg_color"}).json(); };
    EXPECT_EQ(runQuorvel({"--device", phoneA, "settings", "set", "kWidget_bg_color", "\"2\""}).status, 0);
    EXPECT_EQ(get(phoneB)["value"], nullptr);
    EXPECT_EQ(get(phoneA)["value"], "2");
    EXPECT_EQ(runQuorvel({"--device", phoneB, "settings", "set", "kWidget_bg_color", "\"1\""}).status, 0);
    EXPECT_EQ(get(phoneA)["value"], "2");
    EXPECT_EQ(get(phoneB)["value"], "1");
    // The widget extension reads the phone it is started with.
    const auto timeline = runQuorvel({"--device", phoneA, "--json", "widget", "timeline", "--kind", "Quorvel_Widget"}).json();
    EXPECT_EQ(timeline["entries"][0]["bgColor"], "2");
}

TEST_F(ToolRuns, AFailureIsOneLineAndAStatus) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"an unknown command", {"--device", phoneA, "fly"}, 2, "see quorvel --help"},
        {"a family no widget has", {"--device", phoneA, "widget", "render", "--kind", "Quorvel_Widget", "--family", "systemHuge"}, 2, "--family"},
        {"a widget the bundle lacks", {"--device", phoneA, "widget", "render", "--kind", "Nope", "--family", "systemSmall"}, 1, "Nope"},
        {"a dark Home Screen before iOS 18", {"--device", phoneA, "--os", "17.0", "widget", "render", "--kind", "Quorvel_Widget", "--family",
                                              "systemSmall", "--appearance", "dark"}, 1, "only from iOS 18"},
        {"a file that is not there", {"--device", phoneA, "share", "/no/such/IMG_1.CR3"}, 1, "cannot share"},
        {"serve, which these runs hand to no server", {"--device", phoneA, "serve", "--port", "0"}, 1, "serve is not run"},
    };
    for (const auto& c : cases) {
        const auto run = runQuorvel(c.args);
        EXPECT_EQ(run.status, c.status) << c.what << ": " << run.err;
        EXPECT_TRUE(run.err.starts_with("quorvel: ")) << c.what << ": " << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << c.what << ": " << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.what << ": " << run.err;
    }
    // And the next run is not disturbed by the failures before it.
    EXPECT_EQ(runQuorvel({"--device", phoneA, "widget", "list"}).status, 0);
}
