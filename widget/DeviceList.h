#pragma once
// The device list as the widgets read it from the host app's settings.
#include <string>
#include <vector>

#include "HostAppContract.h"

namespace quorvel {

// The lens labels the host app stored, in order; the single label "1" when the suite does not
// open, the key holds no array, or any element is not a string.
std::vector<std::string> readDeviceList();

}  // namespace quorvel
