#include "drawing/Pictures.h"

#include <filesystem>

namespace device {

std::string pictureNameProblem(const std::string& path) {
    const auto extension = std::filesystem::path(path).extension().string();
    if (pictureIsSVG(path) || (extension.size() == 4 && extension[0] == '.' && (extension[1] | 0x20) == 'p' && (extension[2] | 0x20) == 'n' && (extension[3] | 0x20) == 'g')) return "";
    return "the picture is drawn as PNG or SVG; name it with .png or .svg (not " + (extension.empty() ? std::string("no suffix") : extension) + ")";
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

RenderOptions pictureOptions(const Tool& tool, const SurfacePicture& picture) {
    RenderOptions options = pictureOptions(tool, picture.extension, picture.mode, picture.wallpaper);
    options.tint = picture.tint;
    options.glass = picture.glass;
    return options;
}

Result<void> writePicture(const Tool& tool, const SurfacePicture& picture) {
    return renderNodes(CoreGraphics::nodesFromJSON(picture.nodes), {picture.width, picture.height}, picture.file, pictureOptions(tool, picture));
}

Result<void> drawSurface(const Tool& tool, const SurfaceJob& job, SurfacePicture& picture) {
    TRY(job.describe(tool, picture));
    if (picture.extension.empty()) return {};
    return writePicture(tool, picture);
}

}  // namespace device
