#pragma once
// Arbitrary bytes as the one request an extension reads on its standard input, served as the
// extension's main serves it. Every input must get an answer: an exception that escapes, or one that
// the protocol's checks should have turned into an error answer, is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "ExtensionKit/ExtensionMain.h"
#include "Foundation/Bundle.h"
#include "Foundation/PhoneStorage.h"
#include "Foundation/ProcessInfo.h"
#include "dispatch/DispatchQueue.h"

namespace fuzzing {

// A phone of the fuzzer's own, the extension's bundle as the main bundle, and a virtual clock so
// that timed steps take no wall time.
inline void prepareExtension(const std::string& bundleName) {
    static const bool ready = [&] {
        auto phone = std::filesystem::temp_directory_path() / ("quorvel-fuzz-request-" + std::to_string(::getpid()));
        Foundation::PhoneStorage(phone.string()).ensureExists("group.quorvel");
        auto& info = Foundation::ProcessInfo::processInfo();
        info.deviceDirectory = phone.string();
        Foundation::Bundle::setMainBundlePath(std::string(QUORVEL_BIN_DIR) + "/" + bundleName + ".bundle");
        info.bundleIdentifier = Foundation::Bundle::mainBundle().bundleIdentifier().value_or("");
        dispatch::useVirtualClock(dispatch::now());
        return true;
    }();
    (void)ready;
}

inline void serve(const uint8_t* data, size_t size, const ExtensionKit::RequestHandler& handler) {
    auto served = ExtensionKit::serveRequest(std::string_view(reinterpret_cast<const char*>(data), size), handler);
    if (served.internalError) std::abort();
    (void)served.answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace fuzzing
