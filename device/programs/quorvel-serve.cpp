// quorvel-serve: the device tool with `serve` built in; `quorvel serve` hands over to it.
#include "Foundation/Process.h"
#include "commands/ToolMain.h"
#include "serve/PhoneServer.h"

int main(int argc, char** argv) {
    // Ctrl-C, SIGTERM or a closed terminal end the extensions it runs, and what they started, with it.
    // It fails only for signals the C library does not know; the tool then runs as before.
    // A command that made a temporary folder unwinds first, removing it, and then ends by the signal.
    (void)Foundation::stopChildrenOnTerminatingSignals();
    const int status = device::runTool(argc, argv, device::runPhoneServer);
    Foundation::endIfStopped();
    return status;
}
