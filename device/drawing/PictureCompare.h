#pragma once
// Compares two pictures pixel by pixel, as snapshot checks do, and draws where they differ.
#include <string>

#include "Foundation/Result.h"
#include "drawing/Renderer.h"

namespace device {

// When two pixels count as the same: every straight channel (alpha too) within `channel` of the
// other's, or, with a perceptual precision P below 1, alphas within `channel` and colours whose
// CIEDE2000 difference is at most (1 - P) x 100.
struct Tolerance {
    int channel = 0;                   // 0-255
    double perceptualPrecision = 1.0;  // 0-1; 1: only the channel rule
    Tolerance(int channel = 0, double perceptualPrecision = 1.0) : channel(channel), perceptualPrecision(perceptualPrecision) {}
};

struct PictureComparison {
    int referenceWidth = 0, referenceHeight = 0;  // pixels
    int actualWidth = 0, actualHeight = 0;
    long differingPixels = 0;   // pixels that are not the same under the tolerance
    int largestDifference = 0;  // 0-255, over every channel of every pixel
    bool diffWritten = false;   // whether the diff picture was written
    bool sameSize() const { return referenceWidth == actualWidth && referenceHeight == actualHeight; }
    bool matches() const { return sameSize() && differingPixels == 0; }
    // Whether at least `precision` (0-1) of the pixels are the same: the pictures match within it.
    bool matchesWithin(double precision) const {
        if (!sameSize()) return false;
        const double total = double(actualWidth) * double(actualHeight);
        return differingPixels == 0 || (total > 0 && double(differingPixels) <= (1.0 - precision) * total + 1e-9 * total);
    }
};

// Reads both PNG files and compares their straight (not premultiplied) RGBA values; a pixel differs
// when it is not the same under `tolerance`. A file that is not a PNG picture says so (and, for a
// large-file-storage pointer, that the picture was never fetched). When they differ and `diffPath` is not empty,
// writes a diff picture there: the reference faded to grey with differing pixels in red, or both
// pictures side by side when their sizes differ. A reference of another size that is wider or
// taller than 4096 pixels is not decoded at all: its header gives its size, and no diff picture is drawn.
Foundation::Result<PictureComparison> comparePictures(const std::string& referencePath, const std::string& actualPath, const Tolerance& tolerance,
                                                      const std::string& diffPath);
// The same, with the actual picture as drawn into memory: only the reference is decoded. The
// answer is the one comparePictures gives once `actual` is written as PNG and read back.
Foundation::Result<PictureComparison> comparePictureWith(const std::string& referencePath, const Pixels& actual, const Tolerance& tolerance,
                                                         const std::string& diffPath);

// Inside the drawing library only (the tool reaches them through its table, RendererModule.h):
// the work behind comparePictures and comparePictureWith.
Foundation::Result<PictureComparison> comparePictureFiles(const std::string& referencePath, const std::string& actualPath, const Tolerance& tolerance,
                                                          const std::string& diffPath);
Foundation::Result<PictureComparison> comparePixels(const std::string& referencePath, const Pixels& actual, const Tolerance& tolerance, const std::string& diffPath);

}  // namespace device
