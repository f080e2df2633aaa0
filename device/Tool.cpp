/*
 * Prints the tool's results and notes, and sets up and writes the picture of an extension's nodes.
 */
#include "Tool.h"

#include <iostream>

#include "Renderer.h"

namespace device {

void Tool::print(const nlohmann::json& json, const std::string& text) const {
    // With --json, one indented document; invalid UTF-8 in strings is replaced so dump does not
    // throw.
    if (context.json) std::cout << json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
    else std::cout << text << std::flush;
}

void Tool::note(const std::string& text) const {
    if (quiet) return;
    // With --json, notes go to stderr so standard output stays one parseable document.
    if (!context.json) std::cout << text << std::endl;
    else std::cerr << text << std::endl;
}

RenderOptions pictureOptions(const Tool& tool, const std::string& extension, RenderingMode mode, std::optional<CoreGraphics::Color> wallpaper) {
    RenderOptions options;
    options.bundlePath = tool.context.bundlePath(extension);
    options.mode = mode;
    // Without a wallpaper the options keep their default backdrop.
    if (wallpaper) options.backdrop = *wallpaper;
    options.tint = {1.0, 0.85, 0.6, 1.0};  // the tinted Home Screen's default amber
    return options;
}

void writePicture(const Tool& tool, const std::string& extension, const nlohmann::json& nodes, double width, double height,
                  const std::string& path, RenderingMode mode, std::optional<CoreGraphics::Color> wallpaper) {
    const RenderOptions options = pictureOptions(tool, extension, mode, wallpaper);
    // A drawing failure becomes a ToolError carrying its description.
    if (auto drawn = renderNodes(CoreGraphics::nodesFromJSON(nodes), {width, height}, path, options); !drawn)
        throw ToolError(drawn.error().localizedDescription);
}

}  // namespace device
