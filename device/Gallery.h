#pragma once
#include <optional>
#include <string>
#include <vector>

#include "ExtensionKit/Protocol.h"
#include "Surfaces.h"
#include "Tool.h"

namespace device {

using GalleryPicture = SurfacePicture;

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
// A new folder of the tool's own (marked, see OwnedFolder.h) under the system's temporary folder,
// named PREFIX-XXXXXX.
std::string makeTemporaryFolder(const std::string& prefix);
std::string makeSampleRaw(const std::string& folder, const std::string& name);

}  // namespace device
