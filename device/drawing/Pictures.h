#pragma once
// Pictures of what an extension described, drawn as the phone shows them: the extension's bundle
// gives the pictures, the surface's rendering mode and wallpaper say how the system draws it.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "CoreGraphics/RenderNode.h"
#include "drawing/Renderer.h"
#include "phone/Surfaces.h"
#include "phone/Tool.h"

namespace device {

// Why `path` cannot name a picture (empty when it can): pictures are PNG, or SVG when the name ends
// in .svg, in any case; any other name would hold data its suffix does not announce.
std::string pictureNameProblem(const std::string& path);
// How a picture of `extension` is drawn: its bundle's pictures, the mode, the wallpaper beneath.
RenderOptions pictureOptions(const Tool& tool, const std::string& extension, RenderingMode mode = RenderingMode::fullColor,
                             std::optional<CoreGraphics::Color> wallpaper = std::nullopt);
// How `picture` is drawn: its extension's pictures, its mode and tint, the wallpaper and glass beneath.
RenderOptions pictureOptions(const Tool& tool, const SurfacePicture& picture);
// Writes `picture` to picture.file as its screen shows it.
Result<void> writePicture(const Tool& tool, const SurfacePicture& picture);
// Writes `nodes` to `path` as a picture; the bundle of `extension` provides the pictures.
Result<void> writePicture(const Tool& tool, const std::string& extension, const nlohmann::json& nodes, double width, double height,
                          const std::string& path, RenderingMode mode = RenderingMode::fullColor,
                          std::optional<CoreGraphics::Color> wallpaper = std::nullopt);
// Asks the extension for the surface of `job` and draws it into picture.file (a surface with no
// extension has nothing to draw).
Result<void> drawSurface(const Tool& tool, const SurfaceJob& job, SurfacePicture& picture);

}  // namespace device
