#pragma once
// What `quorvel serve` was asked for: where to listen, which hosts to answer, and every limit.
#include <string>
#include <vector>

#include "ServerLimits.h"

namespace device {

struct ServeOptions {
    std::string host = "127.0.0.1";  // only this machine, unless told otherwise
    int port = 8470;                 // 0: any free port
    // Host names the server answers to besides the loopback ones and --host (a DNS-rebinding page
    // names its own host, so any other is refused).
    std::vector<std::string> allowedHosts;
    ServerLimits limits;
};

}  // namespace device
