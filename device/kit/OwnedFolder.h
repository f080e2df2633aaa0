#pragma once
// Folders the tool makes for its own use (snapshot reports, scratch phones, sample files) carry a
// marker file. The tool empties or removes a folder only when the marker says it made it, so a
// folder the user named, or one that merely has the same name, is never emptied.
#include <optional>
#include <string>

#include "Foundation/Result.h"

namespace device {

inline constexpr const char* kOwnedFolderMarker = ".made-by-quorvel";

// Why the tool may not take `path` as a folder of its own; none when it is missing, empty, or
// already carries the marker.
std::optional<std::string> whyNotOwnable(const std::string& path);
// Makes `path` an empty folder of the tool's own, marked; a folder that is not ownable is refused
// and left as it is.
Foundation::Result<void> prepareOwnedFolder(const std::string& path);
// A new marked folder inside `parent`, named `prefix` and a unique tail.
Foundation::Result<std::string> makeOwnedFolderIn(const std::string& parent, const std::string& prefix);
// A new folder of the tool's own under the system's temporary folder, named PREFIX-XXXXXX.
Foundation::Result<std::string> makeTemporaryFolder(const std::string& prefix);
// A folder named on the command line as the one path a run checks and then writes into: absolute,
// every link resolved once (as far as it exists), no trailing '/'. Checking one spelling and
// writing through another ("L/../out" with L a link) could mark one folder and fill another.
std::string resolvedFolder(const std::string& path);
// Whether `path` is `folder` or lies inside it, both resolved (resolvedFolder), part by part.
bool isInside(const std::string& path, const std::string& folder);
// Removes `path` with its contents when it carries the marker; anything else stays.
void removeOwnedFolder(const std::string& path);

}  // namespace device
