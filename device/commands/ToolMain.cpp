// The command line of quorvel, the simulated phone around the three extensions.
#include "commands/ToolMain.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "CoreGraphics/DynamicType.h"
#include "Foundation/Process.h"
#include "Foundation/Unicode.h"
#include "phone/ExtensionMemory.h"

#include "commands/Commands.h"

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

int runTool(int argc, char** argv, ServeRunner serveRunner) {
    Tool tool;
    auto& ctx = tool.context;
    ctx.deviceDirectory = DeviceContext::defaultDeviceDirectory();
    ctx.language = DeviceContext::languageFromEnvironment();

    CLI::App app{"quorvel: a simulated phone that runs the camera app's widget, share and locked camera extensions,\n"
                 "plays the host app and the system around them, and shows what they answer as text, JSON and pictures."};
    app.name("quorvel");
    app.require_subcommand(1);
    app.fallthrough();
    app.set_help_all_flag("--help-all", "Show the help of every command");
    auto* deviceOption = app.add_option("--device", ctx.deviceDirectory, "The phone's data folder (default: $QUORVEL_DEVICE or ~/.local/share/quorvel/device)");
    app.add_option("--screen", ctx.screenText, "Screen size in points, WxH; selects the widget sizes (default 390x844)")
        ->check([&](const std::string& text) {
            Foundation::ScreenSize size;
            return Foundation::ScreenSize::parse(text, size) ? std::string() : "expected WIDTHxHEIGHT in points, e.g. 390x844";
        });
    app.add_option("--os", ctx.osVersion, "The system version the extensions see (default 18.0)")
        ->check([](const std::string& text) {
            auto v = Foundation::OperatingSystemVersion::parse(text);
            return v.majorVersion > 0 ? std::string() : "expected a version such as 17.0 or 18.0";
        });
    app.add_option("--lang", ctx.language, "The user's preferred language, e.g. en or zh-Hans (default from $LANG, else en)");
    app.add_option("--text-size", ctx.textSize, "The user's text size (Dynamic Type), xSmall ... xxxLarge, accessibility1 ... accessibility5 (default large)")
        ->check([](const std::string& text) {
            return CoreGraphics::dynamicTypeSizeFromName(text) ? std::string() : "expected a Dynamic Type size such as large or accessibility5";
        });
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

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return answerWritten(app.exit(e));
    } catch (const CLI::CallForAllHelp& e) {
        return answerWritten(app.exit(e));
    } catch (const CLI::ParseError& e) {
        std::string message = e.what();
        if (auto newline = message.find('\n'); newline != std::string::npos) message.resize(newline);
        return reportFailure(message + " (see quorvel --help)", 2);
    }
    Foundation::ScreenSize::parse(ctx.screenText, ctx.screen);
    ctx.deviceGiven = deviceOption->count() > 0;
    ctx.timeout = std::chrono::milliseconds(long(timeoutSeconds * 1000));
    for (const auto& limit : memoryLimits) (void)ctx.memoryLimits.set(limit);  // checked while parsing
    ctx.answerLimit = size_t(answerMegabytes * double(1 << 20));
    // The extensions this run starts, for the memory line of its answer.
    const ExtensionMemoryScope extensionMemory;
    // This run points Foundation at its phone; the next run in this process starts from what was there.
    const ProcessInfoScope processInfo;
    try {
        if (auto prepared = ctx.preparePhone(); !prepared) return reportFailure(prepared.error().localizedDescription);
        if (tool.action)
            if (auto done = tool.action(); !done) return reportFailure(done.error().localizedDescription);
    } catch (const std::exception& e) {
        // Only what the standard library throws gets here (no memory, a file system gone
        // mid-walk): our own failures are Results. Either way the user reads one line.
        return reportFailure(e.what());
    }
    return answerWritten(tool.exitStatus);
}

}  // namespace device
