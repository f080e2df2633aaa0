#pragma once
// The gallery: every surface as a picture, in every language the extensions ship, on one page.
#include <string>
#include <vector>

#include "phone/Surfaces.h"
#include "phone/Tool.h"

namespace device {

using GalleryPicture = SurfacePicture;

// Renders every surface in every shipped language into `folder` with an index.html; returns the
// pictures. Progress goes to the tool's notes.
Result<std::vector<GalleryPicture>> buildGallery(const Tool& tool, const std::string& folder);
std::string defaultGalleryFolder();

}  // namespace device
