// The device tool's command line run in this process, several times over: each run reads its own
// options and its own phone, so nothing one run was told is seen by the next. (A few runs of the
// real binary stay in cli_check.py and the other scripts.)
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "commands/ToolMain.h"
#include "kit/SurfaceSelection.h"
#include "phone/PhoneRequests.h"
#include "TestPhone.h"
#include "ToolRun.h"

namespace fs = std::filesystem;

namespace {

using Run = testing_support::ToolRun;
using testing_support::runQuorvel;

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
        std::string says;
        std::string neverSays = "";  // a wrong or misleading part an earlier message had
    };
    // A file where a folder of references goes.
    const std::string notAFolder = phoneB + "/references.txt";
    std::ofstream(notAFolder) << "not references\n";
    const std::vector<Case> cases = {
        {"a command mistyped", {"--device", phoneA, "setting", "show"}, 2, "unknown command 'setting'; did you mean 'settings'?"},
        {"a nested command mistyped", {"--device", phoneA, "widget", "rendr"}, 2, "unknown command 'widget rendr'; did you mean 'widget render'?"},
        {"an option mistyped", {"--device", phoneA, "snapshot", "verify", phoneB, "--tolerence", "3"}, 2,
         "unknown option '--tolerence' for 'snapshot verify'; did you mean '--tolerance'?"},
        {"a word like no command at all", {"--device", phoneA, "xyzzy"}, 2, "unknown command 'xyzzy' (see", "did you mean"},
        {"a fraction where a whole number goes", {"--device", phoneA, "snapshot", "verify", phoneB, "--tolerance", "1.5"}, 2,
         "--tolerance: 1.5 is not a whole number", "not in range"},
        {"a word where a number goes", {"--device", phoneA, "--timeout", "abc", "widget", "list"}, 2, "--timeout: 'abc' is not a number", "0.100000"},
        {"a number out of its range", {"--device", phoneA, "serve", "--port", "99999"}, 2, "--port: 99999 is outside 0 to 65535"},
        {"a value with a bracket left open", {"--device", phoneA, "settings", "set", "K", "[\"1\",\"2\""}, 2, "expected ']'", "quotes"},
        {"a value with a stray character", {"--device", phoneA, "settings", "set", "K", "[\"1\";\"2\"]"}, 2, "at byte 5 of 9", "quotes"},
        {"a word without quotes", {"--device", phoneA, "settings", "set", "K", "abc"}, 2, "strings need quotes"},
        {"a baseline that is not there", {"--device", phoneA, "audit", "--baseline", phoneB + "/nosuch.json"}, 1,
         "accepted findings (--baseline): The file \u201Cnosuch.json\u201D doesn\u2019t exist", "\u201Cthe baseline"},
        {"references that are a file", {"--device", phoneA, "snapshot", "verify", notAFolder}, 2, "is not a folder", "snapshot record"},
        {"a family the widget does not declare", {"--device", phoneA, "widget", "render", "--kind", "Quorvel_Widget", "--family", "systemLarge"}, 1,
         "Quorvel_Widget does not offer the family systemLarge; it declares systemMedium, systemSmall"},
        {"the same in a timeline", {"--device", phoneA, "widget", "timeline", "--kind", "Quorvel_LockScreenWidgetFor1x", "--family", "systemSmall"}, 1,
         "it declares accessoryCircular"},
        {"the same in a tap", {"--device", phoneA, "widget", "tap", "--kind", "Quorvel_Widget", "--family", "accessoryCircular", "--at", "1,1"}, 1,
         "it declares systemMedium, systemSmall"},
        {"a picture named as another format", {"--device", phoneA, "widget", "render", "--kind", "Quorvel_Widget", "--family", "systemSmall", "--out",
                                               phoneB + "/w.jpg"}, 2, "name it with .png or .svg (not .jpg)"},
        {"a picture with no suffix", {"--device", phoneA, "widget", "render", "--kind", "Quorvel_Widget", "--family", "systemSmall", "--out",
                                      phoneB + "/w"}, 2, "(not no suffix)"},
        {"an unknown command", {"--device", phoneA, "fly"}, 2, "see quorvel --help"},
        {"a family no widget has", {"--device", phoneA, "widget", "render", "--kind", "Quorvel_Widget", "--family", "systemHuge"}, 2, "--family"},
        {"a widget the bundle lacks", {"--device", phoneA, "widget", "render", "--kind", "Nope", "--family", "systemSmall"}, 1, "Nope"},
        {"a dark Home Screen before iOS 18", {"--device", phoneA, "--os", "17.0", "widget", "render", "--kind", "Quorvel_Widget", "--family",
                                              "systemSmall", "--appearance", "dark"}, 1, "only from iOS 18"},
        {"a file that is not there", {"--device", phoneA, "share", "/no/such/IMG_1.CR3"}, 1, "cannot share"},
        {"serve, which these runs hand to no server", {"--device", phoneA, "serve", "--port", "0"}, 1, "serve is not run"},
        {"an empty address to serve on, which would be every one", {"--device", phoneA, "serve", "--port", "0", "--host", ""}, 2,
         "--host: an empty address would listen on every network", "serve is not run"},
        {"a blank address to serve on", {"--device", phoneA, "serve", "--port", "0", "--host", " "}, 2, "--host: an empty address", "serve is not run"},
        {"an empty language", {"--device", phoneA, "--lang", "", "widget", "list"}, 2, "--lang: expected a language such as en or zh-Hans"},
        {"a language of no letters", {"--device", phoneA, "--lang", "-", "settings", "show"}, 2, "--lang: expected a language"},
    };
    for (const auto& c : cases) {
        const auto run = runQuorvel(c.args);
        EXPECT_EQ(run.status, c.status) << c.what << ": " << run.err;
        EXPECT_TRUE(run.err.starts_with("quorvel: ")) << c.what << ": " << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << c.what << ": " << run.err;
        if (!c.neverSays.empty()) EXPECT_EQ(run.err.find(c.neverSays), std::string::npos) << c.what << ": " << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.what << ": " << run.err;
    }
    EXPECT_FALSE(fs::exists(phoneB + "/w.jpg")) << "a picture refused was written anyway";
    // And the next run is not disturbed by the failures before it.
    EXPECT_EQ(runQuorvel({"--device", phoneA, "widget", "list"}).status, 0);
}

// TEST_SHARD_STATUS_FILE is touched: made when missing, left as it is when there; a file that cannot
// be made is one line naming it and the system's reason.
TEST_F(ToolRuns, TheShardStatusFileIsTouched) {
    struct Row {
        const char* what;
        std::string path;
        std::optional<std::string> before;  // its bytes before; none: missing
        std::string error;                  // empty: touched
    };
    const std::string missingFolder = phoneA + "/no-such-folder/status";
    const std::vector<Row> rows = {
        {"missing: made, empty", phoneA + "/status-new", std::nullopt, ""},
        {"there: its bytes kept", phoneA + "/status-old", "kept\n", ""},
        {"in a folder that is not there", missingFolder, std::nullopt,
         "cannot touch TEST_SHARD_STATUS_FILE " + missingFolder + ": No such file or directory"},
        {"a folder", phoneB, std::nullopt, "cannot touch TEST_SHARD_STATUS_FILE " + phoneB + ": Is a directory"},
    };
    for (const auto& row : rows) {
        if (row.before) std::ofstream(row.path, std::ios::binary) << *row.before;
        device::SurfaceSelection selection;
        selection.shardStatusFile = row.path;
        const auto touched = device::acknowledgeShard(selection);
        if (!row.error.empty()) {
            ASSERT_FALSE(touched) << row.what;
            EXPECT_EQ(touched.error().localizedDescription, row.error) << row.what;
            continue;
        }
        ASSERT_TRUE(touched) << row.what << ": " << touched.error().localizedDescription;
        std::ifstream in(row.path, std::ios::binary);
        ASSERT_TRUE(in) << row.what;
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes, row.before.value_or("")) << row.what;
    }
    device::SurfaceSelection none;
    EXPECT_TRUE(device::acknowledgeShard(none)) << "no status file asked for: nothing to touch";
}

// settings unset on a suite that cannot be read never says the key "was not set": it says the suite
// was damaged, what became of it and that the key could have been there.
TEST_F(ToolRuns, UnsetOnADamagedSuiteSaysWhatItFoundAndDid) {
    ASSERT_EQ(runQuorvel({"--device", phoneA, "settings", "set", "k1", "\"v\""}).status, 0);
    std::string suite;
    for (const auto& entry : fs::recursive_directory_iterator(phoneA))
        if (entry.path().filename() == "group.quorvel.plist") suite = entry.path().string();
    ASSERT_FALSE(suite.empty());
    std::ofstream(suite, std::ios::binary | std::ios::trunc) << "garbage bytes here";
    const auto run = runQuorvel({"--device", phoneA, "settings", "unset", "k0"});
    EXPECT_EQ(run.status, 0) << run.err;
    for (const char* says : {"was damaged", "could have been in it", "kept aside as", "starts afresh without k0"})
        EXPECT_NE(run.out.find(says), std::string::npos) << says << ": " << run.out;
    EXPECT_EQ(run.out.find("was not set"), std::string::npos) << run.out;
    const auto json = runQuorvel({"--device", phoneA, "--json", "settings", "unset", "k0"}).json();
    EXPECT_EQ(json["removed"], false) << json.dump() << ": the fresh suite holds no k0";
}

// The share's times are the phone's virtual clock unless --realtime: said so, with the wall-clock
// time the share took beside them, never a bare "0.000 s" a reader takes for the real time.
TEST_F(ToolRuns, AShareSaysItsVirtualAndWallClockTimesApart) {
    const auto raw = device::makeSampleRaw(phoneB, "IMG_0001.CR3");
    ASSERT_TRUE(raw.ok());
    const auto run = runQuorvel({"--device", phoneA, "share", *raw});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* says : {"the share finished at ", " s on the phone's virtual clock (its waits skipped; ", " s of wall-clock time)"})
        EXPECT_NE(run.out.find(says), std::string::npos) << says << ": " << run.out;
    const auto json = runQuorvel({"--device", phoneA, "--json", "share", *raw}).json();
    EXPECT_EQ(json["clock"], "virtual") << json.dump();
    EXPECT_GT(json.value("wallClockSeconds", -1.0), 0.0) << json.dump();
}
