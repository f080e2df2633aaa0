#pragma once
#include <string>

#include "SwiftUI/View.h"

namespace quorvel {

// The round black face of a lens button: the label in the 22-point bold system font, white, in a
// `side` by `side` frame on black, clipped to a circle with continuous corners.
SwiftUI::View lensButtonFace(const SwiftUI::View& label, double side);
// The front-camera face: the selfie picture fitted into the same circle.
SwiftUI::View frontCameraFace(double side);

}  // namespace quorvel
