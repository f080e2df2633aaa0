#pragma once
#include <optional>
#include <string>
#include <vector>

#include "ExtensionKit/Protocol.h"
#include "Tool.h"

namespace device {

// One picture of the gallery: what surface it shows and the links drawn on it.
struct GalleryPicture {
    std::string file;       // relative to the gallery folder
    std::string surface;    // e.g. "Quorvel_Widget", "control", "share overlay", "view finder"
    std::string variant;    // family or state
    std::string language;
    double width = 0, height = 0;  // points
    nlohmann::json links = nlohmann::json::array();  // [{"url", "frame"}]
};

// Renders every surface in every shipped language into `folder` with an index.html; returns the
// pictures. Progress goes to the tool's notes.
std::vector<GalleryPicture> buildGallery(const Tool& tool, const std::string& folder);
std::string defaultGalleryFolder();

// Shared with the demo.
// A widget rendered by its extension, in the tool's shape: kind, family, entry, renderingMode, size, nodes.
nlohmann::json renderWidgetRequest(const Tool& tool, const std::string& kind, const std::string& family,
                                   std::optional<ExtensionKit::Protocol::RenderingMode> mode = std::nullopt,
                                   ExtensionKit::Protocol::ColorScheme scheme = ExtensionKit::Protocol::ColorScheme::light);
nlohmann::json shareFiles(const Tool& tool, const std::vector<std::string>& files, ExtensionKit::Protocol::ShareRequest options);
nlohmann::json runLocked(const Tool& tool, const std::string& script);
// A new folder of its own under the system's temporary folder, named PREFIX-XXXXXX.
std::string makeTemporaryFolder(const std::string& prefix);
std::string makeSampleRaw(const std::string& folder, const std::string& name);

}  // namespace device
