// quorvel: the simulated phone around the three extensions.
#include "Foundation/Process.h"
#include "commands/ToolMain.h"

int main(int argc, char** argv) {
    // Ctrl-C, SIGTERM or a closed terminal end the extensions it runs, and what they started, with it.
    // A command that made a temporary folder unwinds first, removing it (makeTemporaryFolder), and
    // the signal then ends the tool here. It fails only for signals the C library does not know.
    (void)Foundation::stopChildrenOnTerminatingSignals();
    const int status = device::runTool(argc, argv, device::execServeProgram);
    Foundation::endIfStopped();
    return status;
}
