#pragma once
// The command line of the device tool: each command group adds its subcommands here and leaves
// the action to run once the command line has been read.
#include <CLI/CLI.hpp>
#include <functional>
#include <iosfwd>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>

#include "DeviceContext.h"
#include "Renderer.h"

namespace device {

struct Tool {
    DeviceContext context;
    bool quiet = false;  // no progress notes
    std::function<void()> action;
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

// Writes `nodes` to `path` as a picture; the bundle of `extension` provides the pictures.
void writePicture(const Tool& tool, const std::string& extension, const nlohmann::json& nodes, double width, double height,
                  const std::string& path, RenderingMode mode = RenderingMode::fullColor,
                  std::optional<CoreGraphics::Color> wallpaper = std::nullopt);
// How writePicture draws for `extension`: its bundle's pictures, the mode, the wallpaper under it.
RenderOptions pictureOptions(const Tool& tool, const std::string& extension, RenderingMode mode = RenderingMode::fullColor,
                             std::optional<CoreGraphics::Color> wallpaper = std::nullopt);
// The mode a widget render answer says the system draws it in.
RenderingMode renderingModeOf(const nlohmann::json& answer);

}  // namespace device
