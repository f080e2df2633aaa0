/*
 * Builds the shared round button faces: a text label on black, and the selfie picture fitted on
 * black.
 */
#include "LensButtonFace.h"

namespace quorvel {

using namespace SwiftUI;

View lensButtonFace(const View& label, double side) {
    // A corner radius of half the side makes the face a circle; a side of 58 gives a radius of 29.
    return label.font(Font::system(22, Font::Weight::bold, Font::Design::standard))
        .frame(side, side)
        .background(View(Color::black()).ignoresSafeArea())
        .foregroundColor(Color::white())
        .clipShape(RoundedRectangle{side * 0.5, RoundedCornerStyle::continuous});
}

View frontCameraFace(double side) {
    return Image("selfie_image")
        .resizable(EdgeInsets{}, ResizingMode::stretch)
        .aspectRatio(std::nullopt, ContentMode::fit)
        .frame(side, side)
        .background(Color::black())
        .clipShape(RoundedRectangle{side * 0.5, RoundedCornerStyle::continuous});
}

}  // namespace quorvel
