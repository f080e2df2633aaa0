// `quorvel snapshot record|verify`: reads the options and runs the snapshots.
#include <CLI/CLI.hpp>
#include <memory>

#include "commands/Commands.h"
#include "phone/Surfaces.h"
#include "snapshot/SnapshotSuite.h"

namespace device {

void addSnapshotCommand(CLI::App& app, Tool& tool) {
    // This run's options; the lists are split once the command line is read.
    struct Given {
        SnapshotOptions options;
        std::string screens, appearances;
    };
    auto given = std::make_shared<Given>();
    SnapshotOptions& options = given->options;
    auto* snapshot = app.add_subcommand("snapshot", "Record every surface as reference pictures, or verify the phone still draws them");
    snapshot->require_subcommand(1);
    const auto checkScreens = screenListProblem;
    const auto checkAppearances = appearanceListProblem;
    const auto addCommon = [&](CLI::App* command, const std::string& defaults) {
        command->add_option("DIR", options.folder, "The folder of reference pictures")->required();
        command->add_option("--screens", given->screens, "Screens to draw on, WxH,WxH... (default " + defaults + ")")->check(checkScreens);
        command->add_option("--appearances", given->appearances, "The Home Screen's appearances, from light,dark,tinted (default " +
                                                               (defaults.starts_with("what was recorded") ? defaults : "all three") + ")")
            ->check(checkAppearances);
    };
    auto* recordCommand = snapshot->add_subcommand("record", "Draw every surface in every shipped language into DIR as PNG with its node list");
    addCommon(recordCommand, "375x667,390x844,430x932");
    recordCommand->callback([&tool, given] {
        given->options.screens = splitList(given->screens);
        given->options.appearances = splitList(given->appearances);
        tool.action = [&tool, given] { return recordSnapshots(tool, given->options); };
    });
    auto* verifyCommand = snapshot->add_subcommand(
        "verify", "Draw every surface again and compare with DIR: one line per difference, a diff picture each and an HTML report; exit 1 on any difference");
    addCommon(verifyCommand, "what was recorded; narrowed, surfaces left out are not reported gone");
    verifyCommand->add_option("--tolerance", options.tolerance, "How far a colour channel (0-255) may move before a pixel counts as changed (default 0)")
        ->check(CLI::Range(0, 255));
    verifyCommand->add_option("--report", options.report, "Where the diff pictures and index.html go (default DIR/report)");
    verifyCommand->callback([&tool, given] {
        given->options.screens = splitList(given->screens);
        given->options.appearances = splitList(given->appearances);
        // A report folder the tool may not empty is a mistake in the command line.
        if (auto why = whyNotAReportFolder(given->options.folder, reportFolder(given->options))) throw CLI::ValidationError("--report", *why);
        tool.action = [&tool, given] { return verifySnapshots(tool, given->options); };
    });
}

}  // namespace device
