#pragma once
// The whole command line of the tool, from main().
#include "commands/ServeCommand.h"

namespace device {

// The whole command line of the tool, with `serve` run by `runner`; the process's exit status.
int runTool(int argc, char** argv, ServeRunner runner);

}  // namespace device
