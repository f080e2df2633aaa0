#pragma once
// The command line of the device tool: each command family adds its subcommands here and leaves
// the action to run once the command line has been read. A command reads its options, calls a
// room below it and prints; what two commands share lives in a room, never in a command.
#include <string>

#include "phone/Tool.h"

// Only the files that read the command line parse CLI11, a large header.
namespace CLI {
class App;
}

namespace device {

void addSettingsCommands(CLI::App& app, Tool& tool);
void addWidgetCommands(CLI::App& app, Tool& tool);
void addIntentCommands(CLI::App& app, Tool& tool);
void addShareCommand(CLI::App& app, Tool& tool);
void addLockedCommand(CLI::App& app, Tool& tool);
void addGalleryCommand(CLI::App& app, Tool& tool);
void addDemoCommand(CLI::App& app, Tool& tool);
void addSnapshotCommand(CLI::App& app, Tool& tool);
void addAuditCommand(CLI::App& app, Tool& tool);

// The command line's edge: `error` as one line on stderr ("quorvel: ..."), and the exit status.
int reportFailure(const std::string& message, int status = 1);

}  // namespace device
