#pragma once
// How the system starts an extension here: as a process of its own, with the phone's settings on
// the command line (--device DIR --screen WxH --os VERSION --lang LANG [--clock virtual|wall]) and one
// request as a JSON document on standard input. The extension answers with one JSON document on
// standard output; a request it cannot serve ends with {"error": TEXT} and exit status 1.
#include <cstddef>
#include <functional>
#include <istream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "Foundation/Result.h"

namespace ExtensionKit {

// The answer to a request, or why the extension cannot serve it: an error whose text goes back to
// the system, after "bad request: " when the protocol refused the request (Protocol::kErrorDomain).
using RequestHandler = std::function<Foundation::Result<nlohmann::json>(const nlohmann::json& request)>;

// Sets up the process from the command line, reads the request, runs `handler` and writes the answer.
int runExtension(int argc, char** argv, const RequestHandler& handler);

// The largest request the system sends an extension (its requests are a few kilobytes): a host
// that sends more, or never ends its request, is refused by name instead of read until memory runs out.
constexpr std::size_t kMaxRequestBytes = std::size_t(8) << 20;
// The request on `in`, whole; an error naming the bound when it holds more than `limit` bytes.
Foundation::Result<std::string> readRequest(std::istream& in, std::size_t limit = kMaxRequestBytes);

// Applies --device/--screen/--os/--lang/--clock; an error that names a bad value.
Foundation::Result<void> applyLaunchArguments(int argc, char** argv);

// One request, answered: the answer and the exit status. Bad input of any kind is an error
// answer with status 1, never an exception.
struct Served {
    nlohmann::json answer;
    int status = 0;
    bool internalError = false;  // an exception escaped the handler: a fault of ours, answered all the same
};
Served serveRequest(std::string_view input, const RequestHandler& handler);

}  // namespace ExtensionKit
