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
Result<std::vector<GalleryPicture>> buildGallery(const Tool& tool, const std::string& folder);
std::string defaultGalleryFolder();

// Shared with the demo, the surfaces and the server.
// A widget rendered by its extension (an empty family: the widget's first).
Result<ExtensionKit::Protocol::RenderAnswer> renderWidgetRequest(const Tool& tool, const std::string& kind, const std::string& family,
                                                                 std::optional<ExtensionKit::Protocol::RenderingMode> mode = std::nullopt,
                                                                 ExtensionKit::Protocol::ColorScheme scheme = ExtensionKit::Protocol::ColorScheme::light);
// Shares `files` (FILE or FILE:TYPE,TYPE, as the command line names them) with the share extension.
Result<ExtensionKit::Protocol::ShareAnswer> shareFiles(const Tool& tool, const std::vector<std::string>& files,
                                                       ExtensionKit::Protocol::ShareRequest options);
// Runs the view finder through a comma-separated script of events.
Result<ExtensionKit::Protocol::LockedAnswer> runLocked(const Tool& tool, const std::string& script);
// A new folder of the tool's own (marked, see OwnedFolder.h) under the system's temporary folder,
// named PREFIX-XXXXXX.
Result<std::string> makeTemporaryFolder(const std::string& prefix);
Result<std::string> makeSampleRaw(const std::string& folder, const std::string& name);

}  // namespace device
