#include "kit/OwnedFolder.h"

#include "Foundation/Process.h"

#include <algorithm>

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>

#include "Foundation/FileManager.h"
#include "Foundation/System.h"

namespace device {

namespace fs = std::filesystem;
using Foundation::Error;
using Foundation::Result;
namespace System = Foundation::System;

namespace {

bool carriesMarker(const System::Directory& folder) {
    const auto marker = folder.entryStatus(kOwnedFolderMarker);
    return marker && S_ISREG(marker->st_mode);
}

Result<void> mark(const System::Directory& folder) {
    if (carriesMarker(folder)) return {};
    auto fd = TRY(folder.createFile(kOwnedFolderMarker, 0644));
    TRY(System::writeAll(fd.get(), "This folder was made by quorvel, which may empty or remove it.\n", kOwnedFolderMarker));
    return fd.close(kOwnedFolderMarker);
}

// The folder's parent held open and the folder's own name in it: the parent itself may be a link
// (the user's choice), but the folder is never reached through one.
struct Placed {
    System::Directory parent;
    std::string name;
};

Result<Placed> place(const std::string& path) {
    const fs::path full = fs::absolute(path).lexically_normal();
    const fs::path named = full.has_filename() ? full : full.parent_path();
    if (!named.has_filename() || named == named.root_path()) return Error::withDescription(path + " is not a folder the tool can use");
    std::error_code ec;
    const auto parentPath = fs::canonical(named.parent_path(), ec);
    if (ec) return Foundation::posixError(ec.value(), named.parent_path().string());
    return Placed{TRY(System::Directory::open(parentPath.string())), named.filename().string()};
}

}  // namespace

std::optional<std::string> whyNotOwnable(const std::string& path) {
    auto placed = place(path);
    if (!placed) return std::nullopt;  // nothing there to lose; making it will say what is wrong
    const auto info = placed->parent.entryStatus(placed->name);
    if (!info) return std::nullopt;
    if (!S_ISDIR(info->st_mode)) return path + (S_ISLNK(info->st_mode) ? " is a link" : " is not a folder") + "; name a new or empty folder";
    auto folder = System::Directory::open((fs::path(placed->parent.path()) / placed->name).string());
    if (!folder) return folder.error().localizedDescription;
    if (carriesMarker(*folder)) return std::nullopt;
    auto names = folder->entryNames();
    if (!names) return names.error().localizedDescription;
    if (!names->empty()) return path + " already holds files the tool did not make; name a new or empty folder";
    return std::nullopt;
}

Result<void> prepareOwnedFolder(const std::string& path) {
    if (auto why = whyNotOwnable(path)) return Error::withDescription(*why);
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) return Foundation::posixError(ec.value(), path);
    const auto placed = TRY(place(path));
    const auto folder = TRY(placed.parent.openOrCreateSubdirectory(placed.name));
    // Checked again on the folder now held open, so nothing put there meanwhile is emptied.
    if (!carriesMarker(folder) && !TRY(folder.entryNames()).empty())
        return Error::withDescription(path + " already holds files the tool did not make; name a new or empty folder");
    TRY(mark(folder));
    for (const auto& name : TRY(folder.entryNames()))
        if (name != kOwnedFolderMarker) TRY(folder.removeEntry(name));
    return {};
}

Result<std::string> makeOwnedFolderIn(const std::string& parent, const std::string& prefix) {
    const std::string made = TRY(System::makeUniqueDirectory(parent, prefix));
    const auto folder = TRY(System::Directory::open(made));
    TRY(mark(folder));
    return made;
}

bool isInside(const std::string& path, const std::string& folder) {
    const std::filesystem::path inner(path), outer(folder);
    return std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end()).first == outer.end();
}

void removeOwnedFolder(const std::string& path) {
    auto placed = place(path);
    if (!placed) return;
    auto folder = System::Directory::open((fs::path(placed->parent.path()) / placed->name).string());
    if (!folder || !carriesMarker(*folder)) return;
    // A folder the tool cannot clear completely stays as far as it is; nothing else depends on it.
    (void)placed->parent.removeEntry(placed->name);
}

// The system's temporary folder, as the phone's Foundation names it.
Result<std::string> makeTemporaryFolder(const std::string& prefix) {
    // Removing a folder tree is no work for a signal handler (it allocates and walks the disk): from
    // now on Ctrl-C, SIGTERM, SIGHUP and SIGQUIT only stop the extensions at once and refuse new
    // ones; the command under way fails, unwinds, removing what it made, and the program then ends
    // by the signal (Foundation::endIfStopped). A second signal ends it at once.
    (void)Foundation::deferTerminatingSignals();  // fails only for signals the C library does not know
    const std::string parent = Foundation::NSTemporaryDirectory();
    auto made = makeOwnedFolderIn(parent, prefix + "-");
    if (!made) return Error::withDescription("cannot make a temporary folder in " + parent + " ($TMPDIR): " + made.error().localizedDescription);
    return made;
}

std::string resolvedFolder(const std::string& path) {
    std::error_code ec;
    auto resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec).lexically_normal();
    if (!resolved.has_filename() && resolved.has_relative_path()) resolved = resolved.parent_path();
    return resolved.string();
}

}  // namespace device
