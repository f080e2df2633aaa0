// Starting programs as the system starts extensions: a hung one is stopped at its timeout, a
// crashed one is reported with its signal, and a child that stops reading never takes the caller
// down with it.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <filesystem>
#include <fstream>
#include <stdlib.h>

#include "phone/DeviceContext.h"
#include "phone/Extensions.h"
#include "Foundation/Process.h"

using Foundation::ProcessOutcome;
namespace fs = std::filesystem;

namespace {

// Stand-in extensions: shell scripts in a folder of the test's own, where the device tool is told
// to look for extensions. The folder goes when the test ends.
class FakeExtensions {
public:
    FakeExtensions() : m_folder(makeFolder()) {}
    ~FakeExtensions() {
        std::error_code ec;
        fs::remove_all(m_folder, ec);
    }
    const std::string& folder() const { return m_folder; }
    std::string add(const std::string& name, const std::string& script) const {
        const auto path = fs::path(m_folder) / name;
        std::ofstream(path) << "#!/bin/sh\n" << script << "\n";
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
        return name;
    }

private:
    static std::string makeFolder() {
        std::string pattern = (fs::temp_directory_path() / "quorvel-launcher-XXXXXX").string();
        EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
        return pattern;
    }
    std::string m_folder;
};

}  // namespace

TEST(ProcessLauncher, EndsAsTheChildEnds) {
    struct Case {
        const char* what;
        std::vector<std::string> argv;
        std::string input;
        ProcessOutcome::Ending ending;
        int code;  // exit status or signal
        std::string output;
    };
    const std::vector<Case> cases = {
        {"answers", {"/bin/sh", "-c", "cat"}, "ping", ProcessOutcome::Ending::exited, 0, "ping"},
        {"fails", {"/bin/sh", "-c", "exit 3"}, "", ProcessOutcome::Ending::exited, 3, ""},
        {"crashes", {"/bin/sh", "-c", "kill -SEGV $$"}, "", ProcessOutcome::Ending::signaled, SIGSEGV, ""},
        {"hangs", {"/bin/sleep", "30"}, "", ProcessOutcome::Ending::timedOut, 0, ""},
        // The deadline covers the child's life, not its pipes: closing them is not an answer.
        {"closes its pipes and hangs", {"/bin/sh", "-c", "exec <&- >&-; exec sleep 30"}, "", ProcessOutcome::Ending::timedOut, 0, ""},
        // Its own end is the answer, even while a process it started still holds its output open.
        {"exits, leaving a child with its output", {"/bin/sh", "-c", "sleep 5 2>/dev/null & echo done"}, "", ProcessOutcome::Ending::exited, 0, "done\n"},
        {"dies of a real-time signal", {"/bin/sh", "-c", "kill -40 $$"}, "", ProcessOutcome::Ending::signaled, 40, ""},
        {"never reads 8 MB of input", {"/bin/true"}, std::string(8 << 20, 'x'), ProcessOutcome::Ending::exited, 0, ""},
    };
    for (const auto& c : cases) {
        Foundation::ProcessOptions options;
        options.input = c.input;
        options.timeout = std::chrono::milliseconds(300);
        const auto started = std::chrono::steady_clock::now();
        auto outcome = Foundation::runProcess(c.argv, options);
        ASSERT_TRUE(outcome.ok()) << c.what;
        EXPECT_EQ(outcome->ending, c.ending) << c.what;
        EXPECT_EQ(c.ending == ProcessOutcome::Ending::signaled ? outcome->signal : outcome->exitStatus, c.code) << c.what;
        EXPECT_EQ(outcome->output, c.output) << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << c.what;
    }
    EXPECT_FALSE(Foundation::runProcess({"/no/such/program"}).ok());
}

TEST(ProcessLauncher, EverySignalHasAName) {
    // The C library names the classic signals; the real-time ones, and numbers past them, are named
    // by their number.
    const std::vector<std::pair<int, std::string>> cases = {
        {SIGSEGV, "SEGV"}, {SIGKILL, "KILL"}, {SIGABRT, "ABRT"}, {SIGRTMIN, "SIG" + std::to_string(SIGRTMIN)},
        {34, "SIG34"}, {SIGRTMAX, "SIG" + std::to_string(SIGRTMAX)}, {64, "SIG64"}, {0, "SIG0"}, {200, "SIG200"}, {-1, "SIG-1"},
    };
    for (const auto& [signal, name] : cases) EXPECT_EQ(Foundation::signalName(signal), name) << signal;
}

TEST(ProcessLauncher, TheToolNamesAHungOrCrashedExtension) {
    const FakeExtensions fakes;
    device::DeviceContext context;
    context.deviceDirectory = (fs::path(fakes.folder()) / "phone").string();
    context.extensionDirectory = fakes.folder();
    context.timeout = std::chrono::milliseconds(300);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {fakes.add("HangingExtension", "exec sleep 30"), "did not answer within 0.3 s and was stopped"},
        {fakes.add("PipeClosingExtension", "exec <&- >&-; exec sleep 30"), "did not answer within 0.3 s and was stopped"},
        {fakes.add("CrashingExtension", "kill -SEGV $$"), "crashed (signal 11, SEGV)"},
        {fakes.add("RealTimeSignalExtension", "kill -40 $$"), "crashed (signal 40, SIG40)"},
        {fakes.add("SilentExtension", "exit 0"), "gave no answer"},
        {fakes.add("FailingExtension", "echo '{\"error\":\"no such widget\"}'; exit 1"), "no such widget"},
    };
    for (const auto& [name, message] : cases) {
        const auto launched = context.launch(name, nlohmann::json{{"request", "list"}});
        if (launched.ok()) {
            ADD_FAILURE() << name << " reported success";
            continue;
        }
        const std::string what = launched.error().localizedDescription;
        EXPECT_NE(what.find(name), std::string::npos) << what;
        EXPECT_NE(what.find(message), std::string::npos) << what;
    }
}

// Each typed call reads the answer into its struct: an answer with a field missing, of the wrong
// type or of an unknown value is an error that names the extension and the field, never a crash or
// a JSON exception's text. The fakes stand where the real extensions are looked for.
TEST(ProcessLauncher, AMalformedAnswerIsAnErrorNamingTheField) {
    namespace ext = device::extensions;
    namespace Protocol = ExtensionKit::Protocol;
    const FakeExtensions fakes;
    device::DeviceContext context;
    context.deviceDirectory = (fs::path(fakes.folder()) / "phone").string();
    context.extensionDirectory = fakes.folder();
    context.timeout = std::chrono::seconds(5);
    using Call = std::function<Foundation::Error(const device::DeviceContext&)>;
    // The error of a call that must fail (a success is reported by the row).
    const auto failing = [](auto call) -> Call {
        return [call](const device::DeviceContext& c) {
            auto result = call(c);
            return result.ok() ? Foundation::Error::withDescription("(no error)") : result.error();
        };
    };
    const Call list = failing([](const auto& c) { return ext::list(c); });
    const Call timeline = failing([](const auto& c) { return ext::timeline(c, {"Quorvel_Widget", std::nullopt, Protocol::TimelineKind::timeline}); });
    const Call render = failing([](const auto& c) { return ext::render(c, {"Quorvel_Widget", "systemSmall", std::nullopt, Protocol::ColorScheme::light}); });
    const Call press = failing([](const auto& c) { return ext::pressControl(c); });
    const Call intents = failing([](const auto& c) { return ext::intents(c, ext::IntentExtension::locked); });
    const Call perform = failing([](const auto& c) { return ext::performIntent(c, ext::IntentExtension::widget, {"AppCaptureIntent", {}}); });
    const Call share = failing([](const auto& c) { return ext::share(c, Protocol::ShareRequest{}); });
    const Call locked = failing([](const auto& c) { return ext::locked(c, Protocol::LockedRequest{}); });
    const std::string surface = R"("surface":{"size":{"width":10,"height":20},"nodes":[]})";
    struct Case {
        const char* what;
        const char* extension;
        Call call;
        std::string answer;
        std::vector<std::string> named;  // what the error must name besides the extension
    };
    const std::vector<Case> cases = {
        {"list: items is no array", "Quorvel_WidgetExtension", list, R"({"items":{}})", {"\"items\""}},
        {"list: an item is no object", "Quorvel_WidgetExtension", list, R"({"items":[5]})", {"items[0]", "object"}},
        {"list: a widget without families", "Quorvel_WidgetExtension", list,
         R"({"items":[{"kind":"A","type":"widget","displayName":"A","description":"a"}]})", {"items[0]", "\"families\""}},
        {"list: a family the system has not", "Quorvel_WidgetExtension", list,
         R"({"items":[{"kind":"A","type":"widget","displayName":"A","description":"a","families":["systemHuge"]}]})",
         {"items[0]", "\"families\"", "systemHuge"}},
        {"list: an unknown item type", "Quorvel_WidgetExtension", list,
         R"({"items":[{"kind":"A","type":"gadget","displayName":"A","description":"a"}]})", {"\"type\"", "gadget"}},
        {"list: a control's title a number", "Quorvel_WidgetExtension", list,
         R"({"items":[{"kind":"C","type":"control","displayName":"C","description":"c","title":1,"systemImage":"s","action":"a"}]})",
         {"\"title\"", "a string"}},
        {"timeline: no family", "Quorvel_WidgetExtension", timeline, R"({"kind":"Quorvel_Widget","entries":[]})", {"\"family\""}},
        {"render: a width that is text", "Quorvel_WidgetExtension", render,
         R"({"kind":"K","family":"systemSmall","surface":{"size":{"width":"wide","height":1},"nodes":[]}})", {"\"width\"", "a number"}},
        {"render: no surface", "Quorvel_WidgetExtension", render, R"({"kind":"K","family":"systemSmall"})", {"\"surface\""}},
        {"press: performed a number", "Quorvel_WidgetExtension", press, R"({"control":"C","performed":7,"opened":null})", {"\"performed\""}},
        {"intents: an intent without title", "TessiqLockedExtension", intents, R"({"intents":[{"name":"X"}]})", {"intents[0]", "\"title\""}},
        {"intents: parameters no array", "TessiqLockedExtension", intents,
         R"({"intents":[{"name":"X","title":"X","openAppWhenRun":true,"isDiscoverable":true,"authenticationPolicy":"p","supportedModes":"m",)"
         R"("allowedExecutionTargets":[],"persistentIdentifier":"X","kind":"AppIntent","parameters":3}]})",
         {"intents[0]", "\"parameters\""}},
        {"perform: the result's flag is text", "Quorvel_WidgetExtension", perform,
         R"({"intent":"X","opened":null,"openedApp":true,"result":{"performedOnMainThread":"yes","opensIntent":null}})",
         {"\"result\"", "\"performedOnMainThread\""}},
        {"perform: no result", "Quorvel_WidgetExtension", perform, R"({"intent":"X","opened":null,"openedApp":true})", {"\"result\""}},
        {"share: a message's time is text", "ShareTessiq", share, R"({"messages":[{"at":"soon","text":"t"}],)" + surface + "}", {"\"at\""}},
        {"share: the completion's items negative", "ShareTessiq", share, R"({"messages":[],"completed":{"at":1,"items":-2},)" + surface + "}",
         {"\"items\""}},
        {"locked: an unknown event", "TessiqLockedExtension", locked,
         R"({"screen":{"width":1,"height":2},"steps":[{"event":"jump","isLaunching":true,"hasAutoLaunched":false,"showError":false,)"
         R"("camera":[],"openRequests":1}],"activities":[],)" + surface + "}",
         {"steps[0]", "\"event\"", "jump"}},
        {"locked: no surface", "TessiqLockedExtension", locked, R"({"screen":{"width":1,"height":2},"steps":[],"activities":[]})", {"\"surface\""}},
        {"locked: an icon with no height", "TessiqLockedExtension", locked,
         R"({"screen":{"width":1,"height":2},"icon":{"x":1,"y":2,"width":3},"steps":[],"activities":[],)" + surface + "}",
         {"\"icon\"", "\"height\""}},
    };
    for (const auto& c : cases) {
        fakes.add(c.extension, "cat >/dev/null; printf '%s' '" + c.answer + "'");
        const std::string what = c.call(context).localizedDescription;
        EXPECT_NE(what.find(c.extension), std::string::npos) << c.what << ": " << what;
        for (const auto& name : c.named) EXPECT_NE(what.find(name), std::string::npos) << c.what << ": " << what << " does not name " << name;
        EXPECT_EQ(what.find("json.exception"), std::string::npos) << c.what << ": " << what;
        EXPECT_EQ(what.find("unexpected JSON"), std::string::npos) << c.what << ": " << what;
    }
}
