// The share extension's request: attachments, types and the system's switches. Shared paths are
// kept to the fuzzer's own sample folder, so that no input copies a system file (or /proc/kcore).
#include <fstream>

#include "FuzzExtensionRequest.h"
#include "ShareViewController.h"
#include "UIKit/ShareExtensionHost.h"

namespace {

const std::string& samples() {
    static const std::string folder = [] {
        auto dir = std::filesystem::temp_directory_path() / "quorvel-fuzz-share-samples";
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "IMG_0001.CR3", std::ios::binary) << "II*\0raw data";
        std::ofstream(dir / "photo.jpg", std::ios::binary) << "\xFF\xD8\xFF";
        return dir.string() + "/";
    }();
    return folder;
}

bool pathsStayInSamples(const nlohmann::json& request) {
    if (!request.is_object() || !request.contains("attachments") || !request["attachments"].is_array()) return true;
    for (const auto& attachment : request["attachments"]) {
        if (!attachment.is_object() || !attachment.contains("path") || !attachment["path"].is_string()) continue;
        const auto path = attachment["path"].get<std::string>();
        if (!path.starts_with(samples()) || path.find("..") != std::string::npos) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::prepareExtension("ShareTessiq");
    if (!pathsStayInSamples(nlohmann::json::parse(data, data + size, nullptr, false))) return 0;
    fuzzing::serve(data, size, UIKit::shareExtensionHandler<share::ShareViewController>());
    // The inbox is emptied after every input, so a long run does not fill the disk.
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(Foundation::ProcessInfo::processInfo().deviceDirectory) / "Containers", ec);
    Foundation::PhoneStorage(Foundation::ProcessInfo::processInfo().deviceDirectory).ensureExists("group.quorvel");
    dispatch::resetForTesting();
    dispatch::useVirtualClock(dispatch::now());
    return 0;
}
