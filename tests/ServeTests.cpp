// Names of uploaded files: whatever the browser sends, one safe file name comes out.
#include <gtest/gtest.h>

#include "Serve.h"

TEST(UploadName, IsOneSafeFileNameWhateverIsSent) {
    const struct {
        std::string sent, expected;
    } cases[] = {
        {"IMG_0042.CR3", "IMG_0042.CR3"},
        {"../../etc/passwd", "passwd"},
        {"..\\..\\Windows\\photo.DNG", "photo.DNG"},
        {"/absolute/path/IMG 1.CR3", "IMG_1.CR3"},
        {"..", "upload"},
        {".hidden.CR3", "hidden.CR3"},
        {"", "upload"},
        {"dir/", "upload"},
        {"照片.CR3", "______.CR3"},  // two UTF-8 characters, three bytes each
        {"a\nb\tc.CR3", "a_b_c.CR3"},
        {"$(rm -rf ~).CR3", "__rm_-rf___.CR3"},
        {std::string(300, 'x') + ".CR3", std::string(96, 'x') + ".CR3"},
    };
    for (const auto& c : cases) EXPECT_EQ(device::sanitizedUploadName(c.sent), c.expected) << c.sent;
}
