#pragma once
// Compares two pictures pixel by pixel, as snapshot checks do, and draws where they differ.
#include <string>

#include "Foundation/Result.h"
#include "drawing/Renderer.h"

namespace device {

struct PictureComparison {
    int referenceWidth = 0, referenceHeight = 0;  // pixels
    int actualWidth = 0, actualHeight = 0;
    long differingPixels = 0;   // pixels whose largest channel difference is above the tolerance
    int largestDifference = 0;  // 0-255, over every channel of every pixel
    bool diffWritten = false;   // whether the diff picture was written
    bool sameSize() const { return referenceWidth == actualWidth && referenceHeight == actualHeight; }
    bool matches() const { return sameSize() && differingPixels == 0; }
};

// Reads both PNG files and compares their straight (not premultiplied) RGBA values; a pixel differs
// when any channel differs by more than `tolerance`. When they differ and `diffPath` is not empty,
// writes a diff picture there: the reference faded to grey with differing pixels in red, or both
// pictures side by side when their sizes differ. A reference of another size that is wider or
// taller than 4096 pixels is not decoded at all: its header gives its size, and no diff picture is drawn.
Foundation::Result<PictureComparison> comparePictures(const std::string& referencePath, const std::string& actualPath, int tolerance,
                                                      const std::string& diffPath);
// The same, with the actual picture as drawn into memory: only the reference is decoded. The
// answer is the one comparePictures gives once `actual` is written as PNG and read back.
Foundation::Result<PictureComparison> comparePictureWith(const std::string& referencePath, const Pixels& actual, int tolerance,
                                                         const std::string& diffPath);

// Inside the drawing library only (the tool reaches them through its table, RendererModule.h):
// the work behind comparePictures and comparePictureWith.
Foundation::Result<PictureComparison> comparePictureFiles(const std::string& referencePath, const std::string& actualPath, int tolerance,
                                                          const std::string& diffPath);
Foundation::Result<PictureComparison> comparePixels(const std::string& referencePath, const Pixels& actual, int tolerance, const std::string& diffPath);

}  // namespace device
