#include "Tool.h"

#include <algorithm>
#include <iostream>

#include "Foundation/Unicode.h"

#include "Renderer.h"

namespace device {

void Tool::print(const nlohmann::json& json, const std::string& text) const {
    if (context.json) std::cout << json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
    else std::cout << text << std::flush;
}

void Tool::note(const std::string& text) const {
    if (quiet) return;
    if (!context.json) std::cout << text << std::endl;
    else std::cerr << text << std::endl;
}

RenderOptions pictureOptions(const Tool& tool, const std::string& extension, RenderingMode mode, std::optional<CoreGraphics::Color> wallpaper) {
    RenderOptions options;
    options.bundlePath = tool.context.bundlePath(extension);
    options.mode = mode;
    if (wallpaper) options.backdrop = *wallpaper;
    options.tint = {1.0, 0.85, 0.6, 1.0};  // the tinted Home Screen's default amber
    return options;
}

Result<void> writePicture(const Tool& tool, const std::string& extension, const nlohmann::json& nodes, double width, double height,
                          const std::string& path, RenderingMode mode, std::optional<CoreGraphics::Color> wallpaper) {
    return renderNodes(CoreGraphics::nodesFromJSON(nodes), {width, height}, path, pictureOptions(tool, extension, mode, wallpaper));
}

RenderingMode drawingModeOf(ExtensionKit::Protocol::RenderingMode mode) {
    switch (mode) {
    case ExtensionKit::Protocol::RenderingMode::vibrant: return RenderingMode::vibrant;
    case ExtensionKit::Protocol::RenderingMode::accented: return RenderingMode::accented;
    default: return RenderingMode::fullColor;
    }
}

int reportFailure(const std::string& message, int status) {
    // One line, with names that are not UTF-8 shown with replacement characters.
    std::string line = Foundation::validUTF8(message);
    std::replace(line.begin(), line.end(), '\n', ' ');
    std::cerr << "quorvel: " << line << std::endl;
    return status;
}

}  // namespace device
