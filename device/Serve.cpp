/*
 * Registers the serve subcommand, hands the whole process over to a separate server program with
 * the same arguments, and turns an uploaded file's name into one safe file name.
 */
#include "Serve.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace device {

void addServeCommand(CLI::App& app, Tool& tool, ServeRunner runner, int argc, char** argv) {
    // Static so the parsed values outlive this function: the callbacks below read them after
    // parsing.
    static ServeOptions options;
    static double maxUploadMiB = 256;
    auto* serve = app.add_subcommand("serve", "Show the phone in a browser: every surface live, taps, shares, the view finder, the settings");
    serve->add_option("--port", options.port, "The port to listen on; 0 picks a free one (default 8470)")->check(CLI::Range(0, 65535));
    serve->add_option("--host", options.host, "The address to listen on (default 127.0.0.1: only this machine)");
    serve->add_option("--max-upload", maxUploadMiB, "The largest file the page may share, in MiB (default 256)")->check(CLI::Range(0.001, 65536.0));
    serve->callback([&tool, runner, argc, argv] {
        // MiB to bytes, truncated: 0.5 gives 524288.
        options.maxUploadBytes = std::size_t(maxUploadMiB * 1024 * 1024);
        tool.action = [&tool, runner, argc, argv] { runner(tool, options, argc, argv); };
    });
}

void execServeProgram(const Tool& tool, const ServeOptions&, int argc, char** argv) {
    const std::string program = tool.context.executablePath("quorvel-serve");
    // The same command line with only argv[0] swapped for the server's path; the trailing null
    // ends the list execv reads.
    std::vector<char*> arguments(argv, argv + argc);
    arguments[0] = const_cast<char*>(program.c_str());
    arguments.push_back(nullptr);
    ::execv(program.c_str(), arguments.data());
    // execv returns only when it failed, with errno set.
    throw ToolError("cannot start " + program + ": " + std::strerror(errno));
}

std::string sanitizedUploadName(const std::string& name) {
    std::string base = name.substr(name.find_last_of("/\\") == std::string::npos ? 0 : name.find_last_of("/\\") + 1);
    for (auto& c : base)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') c = '_';
    // "..hidden" becomes "hidden", and "..." becomes empty, so it ends as "upload".
    base.erase(0, base.find_first_not_of('.'));
    if (base.size() > 100) {
        const auto dot = base.rfind('.');
        // An extension longer than 16 bytes, dot included, is dropped: a 120-byte name ending in
        // ".png" keeps its first 96 bytes plus ".png".
        const std::string extension = dot != std::string::npos && base.size() - dot <= 16 ? base.substr(dot) : "";
        base = base.substr(0, 100 - extension.size()) + extension;
    }
    return base.empty() ? "upload" : base;
}

}  // namespace device
