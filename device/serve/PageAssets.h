#pragma once
// The page's own files, compiled in, so the server needs no folder beside it and the page loads
// nothing from the network.
#include <string_view>

namespace device {

extern const std::string_view kPageHTML;
extern const std::string_view kPageScript;
extern const std::string_view kPageStyle;

}  // namespace device
