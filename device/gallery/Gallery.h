#pragma once
// The gallery: every surface as a picture, in every language the extensions ship, on one page.
#include <string>
#include <vector>

#include "kit/SurfaceSelection.h"
#include "phone/Surfaces.h"
#include "phone/Tool.h"

namespace device {

using GalleryPicture = SurfacePicture;

// Renders every surface in every shipped language that `selection` picks (by "SCREEN/SLUG") into
// `folder` with an index.html; returns the pictures.
Result<std::vector<GalleryPicture>> buildGallery(const Tool& tool, const std::string& folder, const SurfaceSelection& selection = {});
// gallery.json and index.html of `pictures`, drawn with the host app's `settings`, in `folder`:
// each written whole through the checked writer; the file that could not be and why.
Result<void> writeGalleryPages(const std::string& folder, const std::vector<GalleryPicture>& pictures, const Tool& tool,
                               const nlohmann::json& settings);
// The folder --out names, made a folder of the tool's own and emptied, resolved once so that the
// folder checked is the folder written; one that holds anything else (the snapshot references,
// say) is refused as it is.
Result<std::string> prepareGalleryFolder(const std::string& named);
std::string defaultGalleryFolder();

}  // namespace device
