// quorvel: the simulated phone around the three extensions.
#include "commands/ToolMain.h"

int main(int argc, char** argv) { return device::runTool(argc, argv, device::execServeProgram); }
