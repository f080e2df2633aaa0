// The command line of quorvel, the simulated phone around the three extensions.
#include "commands/ToolMain.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "CoreGraphics/DynamicType.h"
#include "Foundation/Process.h"
#include "Foundation/Unicode.h"
#include "Foundation/UserDefaults.h"
#include "phone/ExtensionMemory.h"

#include "commands/Commands.h"
#include "drawing/Renderer.h"
#include "kit/ToolVersion.h"
#include "phone/WidgetCenter.h"
#include "kit/Words.h"

namespace device {

int reportFailure(const std::string& message, int status) {
    // One line, with names that are not UTF-8 shown with replacement characters.
    std::string line = Foundation::validUTF8(message);
    std::replace(line.begin(), line.end(), '\n', ' ');
    std::cerr << "quorvel: " << line << std::endl;
    return status;
}

// An answer that could not be written (a full disk, a closed pipe) is a failure, never a success.
static int answerWritten(int status) {
    if (std::cout << std::flush) return status;
    std::cerr << "quorvel: the answer could not be written to standard output" << std::endl;
    return 1;
}

namespace {

// --help-all shows every command with all of its options, nested commands too (CLI11 stops at the
// first level and lists the commands below it by name only).
class EveryCommandFormatter : public CLI::Formatter {
public:
    std::string make_expanded(const CLI::App* sub) const override {
        std::stringstream out;
        out << sub->get_display_name(true) << "\n";
        out << make_description(sub);
        out << make_positionals(sub);
        out << make_groups(sub, CLI::AppFormatMode::Sub);
        out << make_subcommands(sub, CLI::AppFormatMode::All);
        std::string text = CLI::detail::find_and_replace(out.str(), "\n\n", "\n");
        text = text.substr(0, text.size() - 1);
        return CLI::detail::find_and_replace(text, "\n", "\n  ") + "\n";
    }
};

std::string versionText() {
    // The version and the commit are said even where the drawing library cannot be loaded.
    const auto drawing = drawingVersionsIfLoadable();
    return std::string("quorvel ") + toolVersion() + "\ncommit " + toolCommit() + "\ndrawing: " +
           (drawing.ok() ? "cairo " + drawing.value().cairo + ", HarfBuzz " + drawing.value().harfbuzz + ", libpng " + drawing.value().libpng
                         : "unavailable (" + drawing.error().localizedDescription + ")");
}

std::string commandPath(const CLI::App* command) {
    std::string path;
    for (; command && command->get_parent(); command = command->get_parent()) path = command->get_name() + (path.empty() ? "" : " " + path);
    return path;
}

// An option of `command` or of a command it stands in (options fall through to the parents).
const CLI::Option* findOption(const CLI::App* command, const std::string& name) {
    for (; command; command = command->get_parent())
        for (const auto* option : command->get_options())
            if (option->check_name(name)) return option;
    return nullptr;
}

bool looksLikeANumber(const std::string& word) {
    char* end = nullptr;
    std::strtod(word.c_str(), &end);
    return end && *end == '\0' && end != word.c_str();
}

// The first word of the command line that names no command or option where it stands, said with
// what was most likely meant; none when every word is known (then CLI11's own reason is right).
std::optional<std::string> unknownWord(const CLI::App& app, int argc, char** argv) {
    const CLI::App* command = &app;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--") return std::nullopt;
        if (word.size() > 1 && word[0] == '-' && !looksLikeANumber(word)) {
            const bool isLong = word.starts_with("--");
            const std::string name = isLong ? word.substr(0, word.find('=')) : word.substr(0, 2);
            const bool valueAttached = isLong ? word.find('=') != std::string::npos : word.size() > 2;
            const auto* option = findOption(command, name);
            if (!option) {
                std::vector<std::string> names;
                for (const CLI::App* c = command; c; c = c->get_parent())
                    for (const auto* o : c->get_options())
                        for (const auto& longName : o->get_lnames()) names.push_back("--" + longName);
                const auto meant = isLong ? closestName(name, names) : std::nullopt;
                const std::string where = command->get_parent() ? " for '" + commandPath(command) + "'" : "";
                return "unknown option '" + name + "'" + where + (meant ? "; did you mean '" + *meant + "'?" : "");
            }
            if (option->get_items_expected_min() > 0 && !valueAttached) ++i;
            continue;
        }
        const CLI::App* sub = nullptr;
        for (const auto* candidate : command->get_subcommands({}))
            if (candidate->check_name(word)) sub = candidate;
        if (sub) {
            command = sub;
            continue;
        }
        // A word where the command takes values is one of them.
        if (!command->get_options([](const CLI::Option* o) { return o->get_positional(); }).empty()) continue;
        std::vector<std::string> names;
        for (const auto* candidate : command->get_subcommands({})) names.push_back(candidate->get_name());
        if (names.empty()) return std::nullopt;
        const std::string prefix = commandPath(command).empty() ? "" : commandPath(command) + " ";
        const auto meant = closestName(word, names);
        return "unknown command '" + prefix + word + "'" + (meant ? "; did you mean '" + prefix + *meant + "'?" : "");
    }
    return std::nullopt;
}

// CLI11 says "Value abc not in range 0.100000 to 3600.000000" whatever is wrong with the value:
// said instead as what is wrong (not a number, not a whole number, or outside the range).
std::string describeRangeError(const std::string& message) {
    static const std::regex rangeMessage(R"(^(.*): Value (.*) not in range (\S+) to (\S+)$)");
    std::smatch match;
    if (!std::regex_match(message, match, rangeMessage)) return message;
    const std::string option = match[1], value = match[2];
    const auto bound = [](std::string text) {
        if (text.find('.') != std::string::npos) {
            text.erase(text.find_last_not_of('0') + 1);
            if (text.back() == '.') text.pop_back();
        }
        return text;
    };
    const std::string low = bound(match[3]), high = bound(match[4]);
    const bool wholeNumbers = std::string(match[3]).find('.') == std::string::npos && std::string(match[4]).find('.') == std::string::npos;
    char* end = nullptr;
    const double number = std::strtod(value.c_str(), &end);
    // A number too large for a double (1e999, inf) is a number, outside the range like any other.
    if (value.empty() || end == value.c_str() || *end != '\0' || std::isnan(number)) return option + ": '" + value + "' is not a number";
    // Whole numbers are read as written: 1e2 or 10.0 name a whole value but are not whole numbers.
    static const std::regex wholeNumber(R"([+-]?[0-9]+)");
    if (wholeNumbers && !std::regex_match(value, wholeNumber)) return option + ": " + value + " is not a whole number (" + low + " to " + high + ")";
    return option + ": " + value + " is outside " + low + " to " + high;
}

// CLI11's words for an option given more often than it takes ("--screen: At Most 1 required but
// received 2"), said as the user would: "--screen given twice".
std::string describeRepeatedOption(const std::string& message) {
    static const std::regex atMost(R"(^(\S+): At Most 1 required but received (\d+)$)");
    std::smatch match;
    if (!std::regex_match(message, match, atMost)) return message;
    const std::string times = match[2] == "2" ? "twice" : std::string(match[2]) + " times";
    return std::string(match[1]) + " given " + times + "; give it once";
}

// CLI11's ranges let NaN through (no comparison with it is true): every option that takes a
// fractional number refuses it, and what then follows never sees a value that is not finite.
void refuseNaN(CLI::App& app) {
    for (CLI::Option* option : app.get_options())
        // The type's name carries its validators' descriptions after a ':' ("FLOAT:FLOAT in [0.1 - 3600]").
        if (option->get_type_name().starts_with("FLOAT"))
            option->check([](const std::string& text) {
                char* end = nullptr;
                const double number = std::strtod(text.c_str(), &end);
                return std::isfinite(number) || end == text.c_str() ? std::string() : "'" + text + "' is not a number";
            });
    for (CLI::App* command : app.get_subcommands([](CLI::App*) { return true; })) refuseNaN(*command);
}

}  // namespace

int runTool(int argc, char** argv, ServeRunner serveRunner) {
    // A file past `ulimit -f` would end the tool without a word; ignored, the write fails with EFBIG
    // and says which file. The extensions it starts get the default back.
    (void)std::signal(SIGXFSZ, SIG_IGN);
    Tool tool;
    auto& ctx = tool.context;
    ctx.deviceDirectory = DeviceContext::defaultDeviceDirectory();
    ctx.language = DeviceContext::languageFromEnvironment();

    CLI::App app{"quorvel: a simulated phone that runs the camera app's widget, share and locked camera extensions,\n"
                 "plays the host app and the system around them, and shows what they answer as text, JSON and pictures."};
    app.name("quorvel");
    // Before any command is added: each takes its parent's formatter.
    app.formatter(std::make_shared<EveryCommandFormatter>());
    app.require_subcommand(1);
    app.fallthrough();
    app.set_help_all_flag("--help-all", "Show the help of every command, with every option");
    app.set_version_flag("--version", versionText, "Show the tool's version, the commit the build was configured from and the drawing libraries' versions");
    auto* deviceOption = app.add_option("--device", ctx.deviceDirectory, "The phone's data folder (default: $QUORVEL_DEVICE or ~/.local/share/quorvel/device)");
    app.add_option("--screen", ctx.screenText, "Screen size in points, WxH; selects the widget sizes (default 390x844)")
        ->check([&](const std::string& text) {
            Foundation::ScreenSize size;
            return Foundation::ScreenSize::parse(text, size) ? std::string() : "expected WIDTHxHEIGHT in points, e.g. 390x844";
        });
    auto* osOption = app.add_option("--os", ctx.osVersion, std::string("The system version the phone plays and the extensions see (default ") + kDefaultOSVersion + ")")
        ->check([](const std::string& text) {
            auto v = Foundation::OperatingSystemVersion::parse(text);
            return v.majorVersion > 0 ? std::string() : "expected a version such as 17.0, 18.0 or 26.0";
        });
    // An empty language would match no shipped one and quietly pick whatever the fallback is.
    app.add_option("--lang", ctx.language, "The user's preferred language, e.g. en or zh-Hans (default from $LANG, else en)")
        ->check([](const std::string& text) {
            const bool hasLetter = std::any_of(text.begin(), text.end(), [](unsigned char c) { return std::isalpha(c); });
            return hasLetter ? std::string() : "expected a language such as en or zh-Hans, not '" + text + "'";
        });
    app.add_option("--text-size", ctx.textSize, "The user's text size (Dynamic Type), xSmall ... xxxLarge, accessibility1 ... accessibility5 (default large)")
        ->check([](const std::string& text) {
            return CoreGraphics::dynamicTypeSizeFromName(text) ? std::string() : "expected a Dynamic Type size such as large or accessibility5";
        });
    app.add_option("--reload-budget", ctx.reloadBudget, "Timeline reloads each widget gets a day from the system (default 40)")
        ->check(CLI::Range(1, 1440));
    app.add_flag("--json", ctx.json, "Print one JSON document on stdout instead of text");
    double timeoutSeconds = 10;
    app.add_option("--timeout", timeoutSeconds, "Seconds an extension may take to answer before it is stopped (default $QUORVEL_TIMEOUT, else 10)")
        ->envname("QUORVEL_TIMEOUT")
        ->check(CLI::Range(0.1, 3600.0));
    std::vector<std::string> memoryLimits;
    app.add_option("--memory-limit", memoryLimits,
                   "KIND=MB or KIND=none (KIND widget, share or locked; repeatable): the memory past which the system kills that kind of "
                   "extension (default: widget 30, share 120, locked none: only its peak is reported)")
        ->check([](const std::string& text) { return MemoryLimits().set(text); });
    double answerMegabytes = double(Foundation::kDefaultOutputLimit >> 20);
    app.add_option("--max-answer", answerMegabytes, "MB of answer an extension may give before it is stopped (default 64)")->check(CLI::Range(0.001, 4096.0));

    addSettingsCommands(app, tool);
    addWidgetCommands(app, tool);
    addIntentCommands(app, tool);
    addShareCommand(app, tool);
    addLockedCommand(app, tool);
    addGalleryCommand(app, tool);
    addDemoCommand(app, tool);
    addSnapshotCommand(app, tool);
    addAuditCommand(app, tool);
    addServeCommand(app, tool, std::move(serveRunner), argc, argv);
    refuseNaN(app);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return answerWritten(app.exit(e));
    } catch (const CLI::CallForAllHelp& e) {
        return answerWritten(app.exit(e));
    } catch (const CLI::CallForVersion& e) {
        return answerWritten(app.exit(e));
    } catch (const CLI::ParseError& e) {
        // A word the tool does not know is the likelier mistake than what CLI11 stumbled on
        // after it ("A subcommand is required" for `setting show`).
        if (auto unknown = unknownWord(app, argc, argv)) return reportFailure(*unknown + " (see quorvel --help)", 2);
        std::string message = describeRepeatedOption(describeRangeError(e.what()));
        if (auto newline = message.find('\n'); newline != std::string::npos) message.resize(newline);
        return reportFailure(message + " (see quorvel --help)", 2);
    }
    Foundation::ScreenSize::parse(ctx.screenText, ctx.screen);
    ctx.deviceGiven = deviceOption->count() > 0;
    ctx.osGiven = osOption->count() > 0;
    ctx.timeout = std::chrono::milliseconds(long(timeoutSeconds * 1000));
    Foundation::UserDefaults::setLockWait(ctx.timeout * WidgetCenter::kLockWaitRuns);
    for (const auto& limit : memoryLimits) (void)ctx.memoryLimits.set(limit);  // checked while parsing
    ctx.answerLimit = size_t(answerMegabytes * double(1 << 20));
    // The extensions this run starts, for the memory line of its answer.
    const ExtensionMemoryScope extensionMemory;
    // This run points Foundation at its phone; the next run in this process starts from what was there.
    const ProcessInfoScope processInfo;
    try {
        if (auto prepared = ctx.preparePhone(); !prepared) return reportFailure(prepared.error().localizedDescription);
        if (tool.action)
            if (auto done = tool.action(); !done) return reportFailure(done.error().localizedDescription, tool.failureStatus);
    } catch (const std::exception& e) {
        // Only what the standard library throws gets here (no memory, a file system gone
        // mid-walk): our own failures are Results. Either way the user reads one line.
        return reportFailure(e.what());
    }
    return answerWritten(tool.exitStatus);
}

}  // namespace device
