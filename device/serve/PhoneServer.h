#pragma once
#include "Serve.h"

namespace device {

// Serves the phone's page and API until SIGINT or SIGTERM; ToolError when it cannot listen.
void runPhoneServer(const Tool& tool, const ServeOptions& options, int argc, char** argv);

}  // namespace device
