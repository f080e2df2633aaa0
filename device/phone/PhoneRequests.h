#pragma once
// The requests the tool makes of the extensions on behalf of a person: a widget drawn, files
// shared through the share sheet, the view finder run through a script. Each asks the extension
// through phone/Extensions.h and answers its typed struct.
#include <optional>
#include <string>
#include <vector>

#include "ExtensionKit/Protocol.h"
#include "phone/RenderingMode.h"
#include "phone/Tool.h"

namespace device {

// A widget rendered by its extension (an empty family: the widget's first), showing the entry
// `entry` asks for (the placeholder is drawn redacted, as the system draws it).
Result<ExtensionKit::Protocol::RenderAnswer> renderWidgetRequest(const Tool& tool, const std::string& kind, const std::string& family,
                                                                 std::optional<ExtensionKit::Protocol::RenderingMode> mode = std::nullopt,
                                                                 ExtensionKit::Protocol::ColorScheme scheme = ExtensionKit::Protocol::ColorScheme::light,
                                                                 ExtensionKit::Protocol::TimelineKind entry = ExtensionKit::Protocol::TimelineKind::timeline);
// A command line's FILE or FILE:TYPE,TYPE as an attachment: a colon starts the types only when the
// part before it names an existing file.
ExtensionKit::Protocol::Attachment attachmentFor(const std::string& argument);
// Shares `files` (FILE or FILE:TYPE,TYPE, as the command line names them) with the share extension.
Result<ExtensionKit::Protocol::ShareAnswer> shareFiles(const Tool& tool, const std::vector<std::string>& files,
                                                       ExtensionKit::Protocol::ShareRequest options);
// Runs the view finder through a comma-separated script of events.
Result<ExtensionKit::Protocol::LockedAnswer> runLocked(const Tool& tool, const std::string& script);
// A small RAW-like photo (a TIFF header and some bytes) at FOLDER/NAME, made for sharing.
Result<std::string> makeSampleRaw(const std::string& folder, const std::string& name);

// How the tool draws what an extension says the system draws it as.
inline RenderingMode drawingModeOf(ExtensionKit::Protocol::RenderingMode mode) {
    switch (mode) {
    case ExtensionKit::Protocol::RenderingMode::vibrant: return RenderingMode::vibrant;
    case ExtensionKit::Protocol::RenderingMode::accented: return RenderingMode::accented;
    default: return RenderingMode::fullColor;
    }
}

}  // namespace device
