#pragma once
#include "phone/Tool.h"
#include "serve/ServeOptions.h"

namespace device {

// Serves the phone's page and API until SIGINT or SIGTERM; an error when it cannot start or listen.
Result<void> runPhoneServer(const Tool& tool, const ServeOptions& options, int argc, char** argv);

}  // namespace device
