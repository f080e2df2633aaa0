#include "commands/ServeCommand.h"

#include <CLI/CLI.hpp>

#include "Foundation/System.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace device {

void addServeCommand(CLI::App& app, Tool& tool, ServeRunner runner, int argc, char** argv) {
    // This run's options; milliseconds and MiB as the command line gives them, made durations once read.
    struct Given {
        ServeOptions options;
        double maxUploadMiB = 256, maxUploadTotalMiB = 1024;
        long idleMs, headerMs, transferMs, heartbeatMs, deadStreamMs;
    };
    auto given = std::make_shared<Given>();
    ServerLimits& limits = given->options.limits;
    given->idleMs = limits.idleTimeout.count();
    given->headerMs = limits.headerTimeout.count();
    given->transferMs = limits.transferTimeout.count();
    given->heartbeatMs = limits.heartbeat.count();
    given->deadStreamMs = limits.deadStreamTimeout.count();
    auto* serve = app.add_subcommand("serve", "Show the phone in a browser: every surface live, taps, shares, the view finder, the settings");
    serve->add_option("--port", given->options.port, "The port to listen on; 0 picks a free one (default 8470)")->check(CLI::Range(0, 65535));
    // An empty address would listen on every one: beyond this machine only when named outright.
    serve->add_option("--host", given->options.host, "The address to listen on (default 127.0.0.1: only this machine; 0.0.0.0: every network)")
        ->check([](const std::string& host) {
            const bool blank = host.find_first_not_of(" \t") == std::string::npos;
            return blank ? std::string("an empty address would listen on every network: name one, e.g. 127.0.0.1 or 0.0.0.0") : std::string();
        });
    serve->add_option("--allow-host", given->options.allowedHosts, "Another host name the server answers to (besides localhost and --host)");
    serve->add_option("--max-upload", given->maxUploadMiB, "The largest file the page may share, in MiB (default 256)")->check(CLI::Range(0.001, 65536.0));
    serve->add_option("--max-upload-total", given->maxUploadTotalMiB, "The shared files of all connections on the phone's disk at once, in MiB")
        ->capture_default_str()->check(CLI::Range(0.001, 1048576.0))->group("Limits");
    // The server's limits, each with its default shown by --help.
    const auto limit = [serve](const char* name, auto& value, const char* what, auto low, auto high) {
        serve->add_option(name, value, what)->capture_default_str()->check(CLI::Range(low, high))->group("Limits");
    };
    limit("--max-connections", limits.maxConnections, "Open connections, event streams included", 1, 100000);
    limit("--max-subscribers", limits.maxSubscribers, "Open event streams (pages)", 1, 100000);
    limit("--idle-timeout", given->idleMs, "Milliseconds a connection may wait before it begins a request", 10, 3600000);
    limit("--header-timeout", given->headerMs, "Milliseconds for a request's headers to arrive once begun", 10, 3600000);
    limit("--transfer-timeout", given->transferMs, "Milliseconds a body or an answer may make no progress", 10, 3600000);
    limit("--heartbeat", given->heartbeatMs, "Milliseconds between the event streams' keep-alive lines", 10, 3600000);
    limit("--dead-stream-timeout", given->deadStreamMs, "Milliseconds within which a page gone without closing its event stream is found", 1000, 3600000);
    limit("--max-header-bytes", limits.maxHeaderBytes, "Bytes of a request's line and headers", 1024, 1 << 20);
    limit("--max-header-count", limits.maxHeaderCount, "Header fields of a request", 8, 10000);
    limit("--max-json-bytes", limits.maxJsonBytes, "Bytes of a JSON body", 1024, 64 << 20);
    limit("--max-buffered-body-bytes", limits.maxBufferedBodyBytes, "Bytes of JSON bodies held at once beyond each one's share, all connections together", 1024, 1 << 30);
    limit("--body-share-bytes", limits.bodyShareBytes, "Bytes of each JSON body always taken, outside that budget (one share a connection), so the page's small writes always fit", 1024, 64 << 20);
    limit("--max-held-answer-bytes", limits.maxHeldAnswerBytes, "Bytes of answers made and not yet read, all connections together", 1024, 1 << 30);
    limit("--max-event-backlog", limits.maxEventBacklogBytes, "Bytes queued for a page that does not read its events", 1024, 64 << 20);
    limit("--max-queued", limits.maxQueuedRequests, "Requests read whole and waiting for a worker", 1, 100000);
    limit("--workers", limits.workers, "Threads that run extensions and draw", 1, 64);
    serve->callback([&tool, given, runner, argc, argv] {
        ServerLimits& limits = given->options.limits;
        limits.maxUploadBytes = std::uint64_t(given->maxUploadMiB * 1024 * 1024);
        limits.maxUploadBytesHeld = std::uint64_t(given->maxUploadTotalMiB * 1024 * 1024);
        limits.idleTimeout = std::chrono::milliseconds(given->idleMs);
        limits.headerTimeout = std::chrono::milliseconds(given->headerMs);
        limits.transferTimeout = std::chrono::milliseconds(given->transferMs);
        limits.heartbeat = std::chrono::milliseconds(given->heartbeatMs);
        limits.deadStreamTimeout = std::chrono::milliseconds(given->deadStreamMs);
        tool.action = [&tool, given, runner, argc, argv] { return runner(tool, given->options, argc, argv); };
    });
}

Result<void> execServeProgram(const Tool& tool, const ServeOptions&, int argc, char** argv) {
    const std::string program = tool.context.executablePath("quorvel-serve");
    std::vector<char*> arguments(argv, argv + argc);
    arguments[0] = const_cast<char*>(program.c_str());
    arguments.push_back(nullptr);
    const auto replaced = Foundation::System::execute(program, arguments.data());
    // Only a failure comes back: on success this process is the server now.
    return failure("cannot start " + program + ": " + replaced.error().localizedDescription);
}


}  // namespace device
