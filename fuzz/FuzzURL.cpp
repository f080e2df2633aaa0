// URL parsing, file names and extensions, and the RAW rule, on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Foundation/URL.h"
#include "ShareViewController.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    if (auto url = Foundation::URL::fromString(text)) {
        (void)url->queryItems();
        (void)url->lastPathComponent();
        (void)url->pathExtension();
        (void)url->absoluteString();
        (void)url->appendingPathComponent("x").path();
    }
    auto file = Foundation::URL::fileURLWithPath(text);
    auto name = file.lastPathComponent();
    (void)share::isRawImage("", name);
    (void)share::isRawImage("public.image", name);
    (void)share::isRawImage(text, name);
    (void)Foundation::pathExtensionOf(text);
    return 0;
}
