// `quorvel audit`: reads the options and runs the audit.
#include <CLI/CLI.hpp>
#include <memory>

#include "audit/Audit.h"
#include "commands/Commands.h"

namespace device {

void addAuditCommand(CLI::App& app, Tool& tool) {
    // This run's options; the lists are split once the command line is read.
    struct Given {
        AuditOptions options;
        std::string screens, appearances;
    };
    auto given = std::make_shared<Given>();
    AuditOptions& options = given->options;
    auto* audit = app.add_subcommand("audit", "List what VoiceOver visits on every surface and check it: descriptions, hit regions, contrast, "
                                              "Dynamic Type, clipped text, traits; exit 1 on a finding not in --baseline");
    audit->add_option("--screens", given->screens, "Screens to draw on, WxH,WxH... (default 375x667,390x844,430x932)")->check(screenListProblem);
    audit->add_option("--appearances", given->appearances, "The Home Screen's appearances, from light,dark,tinted (default all three)")->check(appearanceListProblem);
    audit->add_option("--out", options.out, "A folder for the report: per surface a picture with its elements outlined and their legend, and index.html");
    audit->add_option("--baseline", options.baseline, "Findings already accepted (written by --write-baseline); only others fail the run");
    audit->add_option("--write-baseline", options.writeBaseline, "Write every finding of this run into FILE as accepted, and exit 0");
    audit->callback([&tool, given] {
        given->options.screens = given->screens.empty() ? kDefaultScreens : splitList(given->screens);
        given->options.appearances = given->appearances.empty() ? kAppearances : splitList(given->appearances);
        tool.action = [&tool, given] { return runAudit(tool, given->options); };
    });
}

}  // namespace device
