#pragma once
// The file operations that the extensions use, on the real file system of the phone's folder.
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Date.h"
#include "Foundation/Result.h"
#include "Foundation/URL.h"

namespace Foundation {

enum class IntermediateDirectories { create, require };

class FileManager {
public:
    static FileManager& defaultManager();
    virtual ~FileManager() = default;

    // The shared container of an app group; none when the phone does not grant that group.
    std::optional<URL> containerURLForSecurityApplicationGroupIdentifier(const std::string& group) const;

    Result<void> createDirectory(const URL& url, IntermediateDirectories intermediates) const;
    // The entries of a folder, hidden ones included, without descending into subfolders.
    Result<std::vector<URL>> contentsOfDirectory(const URL& directory) const;
    // The content modification date of an entry itself (a link is not followed); none when it
    // cannot be read.
    virtual std::optional<Date> contentModificationDate(const URL& url) const;
    bool fileExistsAtPath(const std::string& path) const;
    // Removes the entry, a folder with its contents; a symbolic link is removed as a link and
    // nothing outside the named entry is touched.
    virtual Result<void> removeItem(const URL& url) const;
    // Copies a file to a destination that must not exist yet; the kernel moves the bytes (a clone
    // where the file system can, else copy_file_range, a read/write loop as the last resort).
    virtual Result<void> copyItem(const URL& from, const URL& to) const;
    Result<void> moveItem(const URL& from, const URL& to) const;
};

// The whole contents of a file; none when it cannot be opened.
std::optional<std::string> contentsOfFile(const std::string& path);

// The process's temporary folder: $TMPDIR when it names a folder, /tmp otherwise (an empty or
// missing $TMPDIR, as shells often leave it, must not stop a program).
std::string NSTemporaryDirectory();

}  // namespace Foundation
