// The owned-folder rule: the tool removes or empties a folder only when its marker says the tool
// made it. Each row lays out a folder, asks for it to be removed, and looks at what is left.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "TestPhone.h"
#include "kit/OwnedFolder.h"

namespace fs = std::filesystem;

namespace {

void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

struct RemovalCase {
    const char* name;
    std::function<void(const fs::path&)> layOut;  // fills the folder, which exists and is empty
    bool removed;
};

}  // namespace

TEST(OwnedFolder, OnlyAFolderThatCarriesTheMarkerIsRemoved) {
    const RemovalCase cases[] = {
        {"marked, with files", [](const fs::path& f) {
             writeFile(f / device::kOwnedFolderMarker, "");
             writeFile(f / "report.html", "x");
         }, true},
        {"marked and otherwise empty", [](const fs::path& f) { writeFile(f / device::kOwnedFolderMarker, ""); }, true},
        {"no marker, with files", [](const fs::path& f) { writeFile(f / "notes.txt", "mine"); }, false},
        {"no marker, empty", [](const fs::path&) {}, false},
        {"the marker's name on a folder", [](const fs::path& f) { fs::create_directory(f / device::kOwnedFolderMarker); }, false},
        {"the marker one level down", [](const fs::path& f) {
             fs::create_directory(f / "inner");
             writeFile(f / "inner" / device::kOwnedFolderMarker, "");
         }, false},
    };
    const fs::path parent = testing_support::makeTempDirectory("owned");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = parent / c.name;
        fs::create_directory(folder);
        c.layOut(folder);
        const auto before = std::distance(fs::directory_iterator(folder), fs::directory_iterator());
        device::removeOwnedFolder(folder.string());
        EXPECT_EQ(!fs::exists(folder), c.removed);
        if (!c.removed) EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), before);
    }
    fs::remove_all(parent);
}

TEST(OwnedFolder, AFolderTheToolMakesCarriesTheMarkerAndGoesWhenRemoved) {
    const fs::path parent = testing_support::makeTempDirectory("owned-made");
    const std::function<Foundation::Result<std::string>()> makers[] = {
        [&] { return device::makeOwnedFolderIn(parent.string(), "run-"); },
        [&] { return device::prepareOwnedFolder((parent / "prepared").string()).ok() ? Foundation::Result<std::string>((parent / "prepared").string())
                                                                                    : Foundation::Error::withDescription("not prepared"); },
    };
    for (const auto& make : makers) {
        const auto made = make();
        ASSERT_TRUE(made.ok()) << made.error().localizedDescription;
        EXPECT_TRUE(fs::is_regular_file(fs::path(*made) / device::kOwnedFolderMarker)) << *made;
        writeFile(fs::path(*made) / "picture.png", "x");
        device::removeOwnedFolder(*made);
        EXPECT_FALSE(fs::exists(*made)) << *made;
    }
    fs::remove_all(parent);
}
