#pragma once
// `quorvel serve`: the phone in a browser. The server itself lives in its own program,
// quorvel-serve, so the other commands start without an HTTP stack; `quorvel serve` hands over to it.
#include <functional>

#include "commands/Commands.h"
#include "serve/ServeOptions.h"

namespace device {

// Runs the server until it is stopped; the arguments are the tool's own command line.
using ServeRunner = std::function<Result<void>(const Tool&, const ServeOptions&, int argc, char** argv)>;
void addServeCommand(CLI::App& app, Tool& tool, ServeRunner runner, int argc, char** argv);

// quorvel's runner: replaces this process with quorvel-serve on the same command line.
Result<void> execServeProgram(const Tool& tool, const ServeOptions& options, int argc, char** argv);

}  // namespace device
