// `quorvel snapshot record|verify`: reads the options and runs the snapshots.
#include <CLI/CLI.hpp>
#include <filesystem>
#include <map>
#include <memory>

#include "commands/Commands.h"
#include "phone/Surfaces.h"
#include "snapshot/SnapshotSuite.h"
#include "kit/Words.h"

namespace device {

namespace {

// A share from 0 to 1, as "0.98"; why the text is not one, or empty when it is.
std::string shareProblem(const std::string& text) {
    try {
        size_t used = 0;
        const double value = std::stod(text, &used);
        if (used != text.size()) return "expected a number from 0 to 1, e.g. 0.99; got " + text;
        if (!(value >= 0 && value <= 1)) return "expected a number from 0 to 1, e.g. 0.99; " + text + " is outside";
        return "";
    } catch (const std::exception&) {
        return "expected a number from 0 to 1, e.g. 0.99; got " + text;
    }
}

}  // namespace

void addSnapshotCommand(CLI::App& app, Tool& tool) {
    // This run's options; the lists are split once the command line is read.
    struct Given {
        SnapshotOptions options;
        std::string screens, appearances, only, shard, record = "never";
    };
    auto given = std::make_shared<Given>();
    SnapshotOptions& options = given->options;
    auto* snapshot = app.add_subcommand("snapshot", "Record every surface as reference pictures, or verify the phone still draws them");
    snapshot->require_subcommand(1);
    const auto checkScreens = screenListProblem;
    const auto checkAppearances = appearanceListProblem;
    const auto addCommon = [&](CLI::App* command, const std::string& defaults) {
        // A file is no folder of references, whatever a later step would make of it.
        command->add_option("DIR", options.folder, "The folder of reference pictures")->required()->check([](const std::string& path) {
            std::error_code ec;
            const auto status = std::filesystem::status(path, ec);
            return std::filesystem::exists(status) && !std::filesystem::is_directory(status) ? path + " is not a folder" : std::string();
        });
        command->add_option("--screens", given->screens, "Screens to draw on, WxH,WxH... (default " + defaults + ")")->check(checkScreens);
        command->add_option("--appearances", given->appearances, "The Home Screen's appearances, from light,dark,tinted,clear-light,clear-dark (default " +
                                                               (defaults.starts_with("what was recorded") ? defaults : "every one the phone's system has") + ")")
            ->check(checkAppearances);
        command->add_option("--only", given->only, "Only the surfaces whose name (SCREEN/SLUG) matches one of these shell patterns, comma-separated")
            ->check([](const std::string& patterns) {
                // An empty list would select everything: as much a mistake as a pattern that matches nothing.
                return patterns.find_first_not_of(',') == std::string::npos ? std::string("--only names no pattern") : std::string();
            });
        command->add_option("--shard", given->shard,
                            "Only shard K of N (K/N), a stable split by surface name (default: $TEST_SHARD_INDEX of $TEST_TOTAL_SHARDS, "
                            "or the GTEST_ ones, when set)");
        command->add_flag("--quiet", tool.quiet, "No progress, only the result");
    };
    // The selection is read with the command line: a wrong one is a mistake in it (exit 2).
    const auto readLists = [given] {
        given->options.screens = splitList(given->screens);
        given->options.appearances = splitList(given->appearances);
        auto selection = makeSelection(given->only, given->shard);
        if (!selection) throw CLI::ValidationError(given->shard.empty() ? "--only/--shard" : "--shard", selection.error().localizedDescription);
        given->options.selection = *selection;
    };
    auto* recordCommand = snapshot->add_subcommand("record", "Draw every surface in every shipped language into DIR as PNG with its node list");
    addCommon(recordCommand, "375x667,390x844,430x932");
    recordCommand->callback([&tool, given, readLists] {
        readLists();
        tool.action = [&tool, given] { return recordSnapshots(tool, given->options); };
    });
    auto* verifyCommand = snapshot->add_subcommand(
        "verify", "Draw every surface again and compare with DIR: one line per difference, a diff picture each and an HTML report; exit 1 on any difference");
    addCommon(verifyCommand, "what was recorded; narrowed, surfaces left out are not reported gone");
    verifyCommand->add_option("--tolerance", options.tolerance, "How far a colour channel (0-255) may move before a pixel counts as changed (default 0)")
        ->check(CLI::Range(0, 255));
    verifyCommand->add_option("--precision", options.precision, "The share of pixels (0-1) that must be the same for a picture to match (default 1)")
        ->check(shareProblem);
    verifyCommand->add_option("--perceptual-precision", options.perceptualPrecision,
                              "How alike (0-1) a pixel's colour must look to count as the same: a CIEDE2000 difference of at most (1 - P) x 100 "
                              "(default 1, exact; 0.98 is about what an eye tells apart)")
        ->check(shareProblem);
    verifyCommand->add_option("--report", options.report, "Where the report goes: index.html and every picture it shows (default DIR/report)");
    verifyCommand->add_flag("--report-all", options.reportAll, "Put every surface's pictures in the report, not only those that differ");
    verifyCommand->add_option("--junit", options.junit, "Write a JUnit XML file: one test case per surface");
    verifyCommand->add_option("--record", given->record,
                              "Write drawn surfaces as the new references: missing (no reference yet), failed (missing or differing), all, "
                              "or never (default)")
        ->check([](const std::string& text) { return notOneOf(text, {"never", "missing", "failed", "all"}, "a record mode"); });
    verifyCommand->callback([&tool, given, readLists] {
        readLists();
        static const std::map<std::string, RecordMode> modes{
            {"never", RecordMode::never}, {"missing", RecordMode::missing}, {"failed", RecordMode::failed}, {"all", RecordMode::all}};
        given->options.record = modes.at(given->record);
        // A report folder the tool may not empty is a mistake in the command line.
        if (auto why = whyNotAReportFolder(given->options.folder, reportFolder(given->options))) throw CLI::ValidationError("--report", *why);
        tool.action = [&tool, given] { return verifySnapshots(tool, given->options); };
    });
}

}  // namespace device
