/*
 * Writes a surface's spoken elements as a JSON file beside its picture and describes in a few
 * words the first way a fresh element list differs from the recorded one.
 */
#include "SnapshotElements.h"

#include "Surfaces.h"
#include "TextFile.h"

namespace device {

Foundation::Result<void> writeElementsFile(const std::filesystem::path& file, const nlohmann::json& elements) {
    // What is spoken is there for a person reading the file; it is compared with the rest.
    return writeTextFile(file.string(),
                         nlohmann::json{{"elements", spokenElements(elements)}}.dump(1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

std::string elementsDifference(const nlohmann::json& reference, const nlohmann::json& actual) {
    // A reference that is not an object with an elements array asks for recording again.
    if (!reference.is_object() || !reference.contains("elements") || !reference["elements"].is_array())
        return "no reference elements file can be read; record the snapshots again to add it";
    const auto& was = reference["elements"];
    // A missing or malformed actual list counts as empty.
    const auto now = actual.is_object() ? actual.value("elements", nlohmann::json::array()) : nlohmann::json::array();
    if (was == now) return "";
    const auto said = [](const nlohmann::json& e) { return "\"" + (e.is_object() ? e.value("spoken", std::string()) : std::string()) + "\""; };
    // Only the first difference within the shorter length is told; when one list is a prefix of
    // the other, only the counts are, e.g. "3 elements -> 5".
    for (size_t i = 0; i < std::min(was.size(), now.size()); ++i) {
        if (was[i] == now[i]) continue;
        // Elements that say the same thing but differ elsewhere are reported as moved or changed,
        // with both as JSON.
        if (said(was[i]) != said(now[i])) return "element " + std::to_string(i + 1) + " said " + said(was[i]) + ", now " + said(now[i]);
        return "element " + std::to_string(i + 1) + " " + said(now[i]) + " moved or changed: " + was[i].dump() + " -> " + now[i].dump();
    }
    return std::to_string(was.size()) + " elements -> " + std::to_string(now.size());
}

}  // namespace device
