#pragma once
// What VoiceOver says on a recorded surface, kept beside its picture as SLUG.elements.json, so that
// a change in what it says fails `snapshot verify` as a change of pixels does.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Foundation/Result.h"

namespace device {

inline constexpr const char* kElementsSuffix = ".elements.json";

// One element as recorded: what VoiceOver says, and the whole element as it was written.
struct RecordedElement {
    std::string spoken;
    nlohmann::json fields;
};

struct ElementsFile {
    std::vector<RecordedElement> elements;
};

Foundation::Result<void> writeElementsFile(const std::filesystem::path& file, const nlohmann::json& elements);
// An elements file as written; an error that names the field at fault when it cannot be read as one.
Foundation::Result<ElementsFile> readElementsFile(const std::filesystem::path& file);
// How the recorded elements differ from those drawn now, a line per changed field; none when they agree.
std::vector<std::string> elementsChanges(const Foundation::Result<ElementsFile>& reference, const Foundation::Result<ElementsFile>& actual);

}  // namespace device
