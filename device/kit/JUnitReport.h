#pragma once
// A JUnit XML file, as CI systems read test results: one test suite of cases, each passed, failed
// (with a one-line message and the full text) or skipped.
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Result.h"

namespace device {

struct JUnitCase {
    std::string className;  // what groups the cases, e.g. the screen
    std::string name;
    std::optional<std::string> failure;  // the one-line message; none: passed
    std::string failureText;             // the whole account, paths included
    std::optional<std::string> skipped;  // why it did not run
    double seconds = 0;                  // how long it took
};

// The document for `cases` under the suite `suite`. Text that XML cannot carry (control
// characters, broken UTF-8) is replaced, never dropped silently or left to break the file.
std::string junitDocument(const std::string& suite, const std::vector<JUnitCase>& cases);
// Writes it whole to `path`, or says why it could not.
Foundation::Result<void> writeJUnit(const std::string& path, const std::string& suite, const std::vector<JUnitCase>& cases);

}  // namespace device
