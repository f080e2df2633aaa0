// quorvel-serve: the device tool with `serve` built in; `quorvel serve` hands over to it.
#include "commands/ToolMain.h"
#include "serve/PhoneServer.h"

int main(int argc, char** argv) { return device::runTool(argc, argv, device::runPhoneServer); }
