#pragma once
// A text file the tool writes whole (a manifest, a node list, a report page), or the reason it could
// not: a full disk fails the command instead of leaving an empty file behind a success.
#include <string>
#include <string_view>

#include "Foundation/Result.h"

namespace device {

Foundation::Result<void> writeTextFile(const std::string& path, std::string_view text);

}  // namespace device
