#pragma once
// The command line of the device tool: each command group adds its subcommands here and leaves
// the action to run once the command line has been read.
#include <functional>
#include <iosfwd>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>

#include "DeviceContext.h"
#include "ExtensionKit/Protocol.h"
#include "Foundation/Result.h"
#include "Renderer.h"

// Only the files that read the command line parse CLI11, a large header.
namespace CLI {
class App;
}

namespace device {

using Foundation::Error;
using Foundation::Result;

// An expected failure of the tool (not of the command line): the one line the user will read.
inline Error failure(std::string text) { return Error::withDescription(std::move(text)); }

struct Tool {
    DeviceContext context;
    bool quiet = false;  // no progress notes
    // What the command does once the command line is read; an error ends the tool with status 1.
    std::function<Result<void>()> action;
    int exitStatus = 0;  // what the process ends with when the action returns (a check that found differences: 1)

    // Prints `json` as one document with --json, otherwise `text`.
    void print(const nlohmann::json& json, const std::string& text) const;
    // Progress and commentary for a person; never mixed into --json output.
    void note(const std::string& text) const;
};

void addSettingsCommands(CLI::App& app, Tool& tool);
void addWidgetCommands(CLI::App& app, Tool& tool);
void addIntentCommands(CLI::App& app, Tool& tool);
void addShareCommand(CLI::App& app, Tool& tool);
void addLockedCommand(CLI::App& app, Tool& tool);
void addGalleryCommand(CLI::App& app, Tool& tool);
void addDemoCommand(CLI::App& app, Tool& tool);
void addSnapshotCommand(CLI::App& app, Tool& tool);
void addAuditCommand(CLI::App& app, Tool& tool);

// How a picture of `extension` is drawn: its bundle's pictures, the mode, the wallpaper beneath.
RenderOptions pictureOptions(const Tool& tool, const std::string& extension, RenderingMode mode = RenderingMode::fullColor,
                             std::optional<CoreGraphics::Color> wallpaper = std::nullopt);
// Writes `nodes` to `path` as a picture; the bundle of `extension` provides the pictures.
Result<void> writePicture(const Tool& tool, const std::string& extension, const nlohmann::json& nodes, double width, double height,
                          const std::string& path, RenderingMode mode = RenderingMode::fullColor,
                          std::optional<CoreGraphics::Color> wallpaper = std::nullopt);
// How the tool draws what an extension says the system draws it as.
RenderingMode drawingModeOf(ExtensionKit::Protocol::RenderingMode mode);

// The command line's edge: `error` as one line on stderr ("quorvel: ..."), and the exit status.
int reportFailure(const std::string& message, int status = 1);

}  // namespace device
