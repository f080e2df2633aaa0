#include "phone/PhoneRequests.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "LockedCameraCapture/ExtensionHost.h"
#include "phone/Extensions.h"

namespace device {

namespace fs = std::filesystem;
namespace Protocol = ExtensionKit::Protocol;

// FILE or FILE:TYPE,TYPE; a colon is taken as the start of the types only when the part before it
// names an existing file. File-system errors (names too long, folders that cannot be searched)
// count as "no such file" here and are reported by the caller in one line.
Protocol::Attachment attachmentFor(const std::string& argument) {
    std::error_code ec;
    Protocol::Attachment attachment{argument, {}};
    auto colon = argument.rfind(':');
    if (colon != std::string::npos && !fs::exists(argument, ec) && fs::exists(argument.substr(0, colon), ec)) {
        attachment.path = argument.substr(0, colon);
        std::stringstream list(argument.substr(colon + 1));
        for (std::string type; std::getline(list, type, ',');)
            if (!type.empty()) attachment.types.push_back(type);
    }
    return attachment;
}

Result<Protocol::RenderAnswer> renderWidgetRequest(const Tool& tool, const std::string& kind, const std::string& family,
                                                  std::optional<Protocol::RenderingMode> mode, Protocol::ColorScheme scheme,
                                                  Protocol::TimelineKind entry) {
    return extensions::render(tool.context, {kind, family.empty() ? std::nullopt : std::optional<std::string>(family), mode, scheme, entry});
}

Result<Protocol::ShareAnswer> shareFiles(const Tool& tool, const std::vector<std::string>& files, Protocol::ShareRequest request) {
    for (const auto& argument : files) {
        auto attachment = attachmentFor(argument);
        std::error_code ec;
        auto absolute = fs::absolute(attachment.path, ec);
        if (!ec) attachment.path = absolute.string();  // else the extension is told the path as given, and says it cannot read it
        request.attachments.push_back(std::move(attachment));
    }
    return extensions::share(tool.context, request);
}

Result<ExtensionKit::Protocol::LockedAnswer> runLocked(const Tool& tool, const std::string& script) {
    const auto events = LockedCameraCapture::parseScript(script);
    if (!events) return events.error();
    return extensions::locked(tool.context, {*events});
}

Result<std::string> makeSampleRaw(const std::string& folder, const std::string& name) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    auto path = (fs::path(folder) / name).string();
    std::ofstream out(path, std::ios::binary);
    // A TIFF-style header, as RAW files begin, then some bytes of "sensor data".
    out << "II*\0" << std::string(4, '\x08');
    for (int i = 0; i < 64 * 1024; ++i) out.put(char((i * 131) & 0xFF));
    if (!out.flush()) return failure("cannot write the sample photo " + path);
    return path;
}

}  // namespace device
