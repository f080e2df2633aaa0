// quorvel: the simulated phone around the three extensions.
#include "Foundation/Process.h"
#include "commands/ToolMain.h"

int main(int argc, char** argv) {
    // Ctrl-C, SIGTERM or a closed terminal end the extensions it runs, and what they started, with it.
    // It fails only for signals the C library does not know; the tool then runs as before.
    (void)Foundation::stopChildrenOnTerminatingSignals();
    return device::runTool(argc, argv, device::execServeProgram);
}
