#pragma once
// `quorvel serve`: the phone in a browser. The server itself lives in its own program,
// quorvel-serve, so the other commands start without an HTTP stack; `quorvel serve` hands over to it.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "Tool.h"
#include "serve/ServerLimits.h"

namespace device {

struct ServeOptions {
    std::string host = "127.0.0.1";  // only this machine, unless told otherwise
    int port = 8470;                 // 0: any free port
    // Host names the server answers to besides the loopback ones and --host (a DNS-rebinding page
    // names its own host, so any other is refused).
    std::vector<std::string> allowedHosts;
    ServerLimits limits;
};

// Runs the server until it is stopped; the arguments are the tool's own command line.
using ServeRunner = std::function<Result<void>(const Tool&, const ServeOptions&, int argc, char** argv)>;
void addServeCommand(CLI::App& app, Tool& tool, ServeRunner runner, int argc, char** argv);

// quorvel's runner: replaces this process with quorvel-serve on the same command line.
Result<void> execServeProgram(const Tool& tool, const ServeOptions& options, int argc, char** argv);

// The whole command line of the tool, with `serve` run by `runner`; the process's exit status.
int runTool(int argc, char** argv, ServeRunner runner);

// A name for an uploaded file that is safe as one file name: its last path component, with only
// letters, digits, '.', '-' and '_' (others become '_'), no leading dot, at most 100 bytes keeping
// its extension; "upload" when nothing is left.
std::string sanitizedUploadName(const std::string& name);

}  // namespace device
