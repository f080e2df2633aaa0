// `quorvel audit`: reads the options and runs the audit.
#include <CLI/CLI.hpp>
#include <memory>

#include "audit/Audit.h"
#include "commands/Commands.h"
#include "kit/OwnedFolder.h"

namespace device {

void addAuditCommand(CLI::App& app, Tool& tool) {
    // This run's options; the lists are split once the command line is read.
    struct Given {
        AuditOptions options;
        std::string screens, appearances, only, shard;
    };
    auto given = std::make_shared<Given>();
    AuditOptions& options = given->options;
    auto* audit = app.add_subcommand("audit", "List what VoiceOver visits on every surface and check it: descriptions, hit regions, contrast, "
                                              "Dynamic Type, clipped text, traits; exit 1 on a finding not in --baseline");
    audit->add_option("--screens", given->screens, "Screens to draw on, WxH,WxH... (default 375x667,390x844,430x932)")->check(screenListProblem);
    audit->add_option("--appearances", given->appearances, "The Home Screen's appearances, from light,dark,tinted,clear-light,clear-dark (default every one the phone's system has)")->check(appearanceListProblem);
    audit->add_option("--only", given->only, "Only the surfaces whose name (SCREEN/SLUG) matches one of these shell patterns, comma-separated");
    audit->add_option("--shard", given->shard,
                      "Only shard K of N (K/N), a stable split by surface name (default: $TEST_SHARD_INDEX of $TEST_TOTAL_SHARDS, or the GTEST_ ones, when set)");
    audit->add_option("--out", options.out, "A folder for the report: per surface a picture with its elements outlined and their legend, and index.html");
    audit->add_option("--junit", options.junit, "Write a JUnit XML file: one test case per surface, failed by a finding not in the baseline");
    auto* baseline = audit->add_option("--baseline", options.baseline, "Findings already accepted (written by --write-baseline); only others fail the run");
    // A run that writes its findings as accepted can never fail: checking against a baseline in it is a mistake.
    audit->add_option("--write-baseline", options.writeBaseline, "Write every finding of this run into FILE as accepted, and exit 0")->excludes(baseline);
    audit->add_flag("--allow-other-settings", options.allowOtherSettings,
                    "Compare with a baseline written on other settings, screens, appearances, system version or language (said first)");
    audit->add_flag("--verbose", options.verbose, "Print every surface's elements and every finding, not only the new ones and the summary");
    audit->add_flag("--quiet", tool.quiet, "No progress: only the findings not in the baseline and the summary");
    audit->callback([&tool, given] {
        given->options.screens = given->screens.empty() ? kDefaultScreens : splitList(given->screens);
        given->options.appearances = given->appearances.empty() ? kAppearances : splitList(given->appearances);
        auto selection = makeSelection(given->only, given->shard);
        if (!selection) throw CLI::ValidationError(given->shard.empty() ? "--only/--shard" : "--shard", selection.error().localizedDescription);
        given->options.selection = *selection;
        // A report folder the tool may not empty is a mistake in the command line, as for verify's --report.
        if (!given->options.out.empty())
            if (auto why = whyNotOwnable(resolvedFolder(given->options.out))) throw CLI::ValidationError("--out", "the report folder " + given->options.out + ": " + *why);
        // The report folder is emptied first: a baseline kept in it would be lost.
        for (const auto& [option, path] : {std::pair{"--baseline", given->options.baseline}, std::pair{"--write-baseline", given->options.writeBaseline}})
            if (!given->options.out.empty() && !path.empty() && isInside(resolvedFolder(path), resolvedFolder(given->options.out)))
                throw CLI::ValidationError(option, "the baseline " + path + " is inside the report folder " + given->options.out +
                                                       ", which each run empties; keep it outside");
        tool.action = [&tool, given] { return runAudit(tool, given->options); };
    });
}

}  // namespace device
