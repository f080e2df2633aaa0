#pragma once
// What VoiceOver says on a recorded surface, kept beside its picture as SLUG.elements.json, so that
// a change in what it says fails `snapshot verify` as a change of pixels does.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "Foundation/Result.h"

namespace device {

inline constexpr const char* kElementsSuffix = ".elements.json";

Foundation::Result<void> writeElementsFile(const std::filesystem::path& file, const nlohmann::json& elements);
// How the recorded elements differ from those drawn now, in a few words; empty when they agree.
std::string elementsDifference(const nlohmann::json& reference, const nlohmann::json& actual);

}  // namespace device
