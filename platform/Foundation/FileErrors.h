#pragma once
// The errors of file operations as the platform describes them to a person, in the user's
// language (English, or Chinese where the user prefers it), naming the file by its last part.
#include <string>

#include "Foundation/Result.h"

namespace Foundation {

enum class FileProblem {
    noSpace, noPermissionToSave, alreadyExists, noSuchFile, pathNotAFolder,
    noPermissionToRead, notARegularFile, changedWhileCopying, unreadable, notAFolderOfTheAppGroup, other,
};

// `name` is shown by its last path component; `code` is the errno behind it, if any.
Error fileError(FileProblem problem, const std::string& name, int code = 0);

}  // namespace Foundation
