#pragma once
// What the tool is: its version and the commit it was built from, fixed when the build is configured.
namespace device {

// The project's version, e.g. "0.1.0".
const char* toolVersion();
// The commit the build was configured from (12 hex digits), or "unknown" outside a checkout.
const char* toolCommit();

}  // namespace device
