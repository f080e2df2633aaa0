#include "snapshot/SnapshotElements.h"

#include <algorithm>

#include "kit/JSONFields.h"
#include "phone/Surfaces.h"
#include "kit/TextFile.h"
#include "snapshot/PropertyChanges.h"

namespace device {

namespace {

// Elements files hold a few kilobytes and nest four deep (elements, element, frame or traits); one
// far larger or deeper is not one of ours.
constexpr size_t kMaximumElementsBytes = 4 << 20;
constexpr size_t kMaximumElementsNesting = 8;

// Takes the element out of the parsed document, so that it is held once.
Foundation::Result<RecordedElement> decodeElement(nlohmann::json& json, const std::string& key) {
    if (!json.is_object()) return fields::wrong(key, "expected an element object");
    auto spoken = TRY(fields::optional<std::string>(json, "spoken", ""));
    return RecordedElement{std::move(spoken), std::move(json)};
}

}  // namespace

Foundation::Result<void> writeElementsFile(const std::filesystem::path& file, const nlohmann::json& elements) {
    // What is spoken is there for a person reading the file; it is compared with the rest.
    return writeTextFile(file.string(),
                         nlohmann::json{{"elements", spokenElements(elements)}}.dump(1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

Foundation::Result<ElementsFile> readElementsFile(const std::filesystem::path& file) {
    auto json = TRY(fields::readFile(file.string(), kMaximumElementsBytes, kMaximumElementsNesting));
    const auto named = [&](const Foundation::Error& e) { return Foundation::Error::withDescription(file.string() + ": " + e.localizedDescription); };
    if (!json.is_object()) return named(Foundation::Error::withDescription("expected a JSON object"));
    const auto list = json.find("elements");
    if (list == json.end()) return named(Foundation::Error::withDescription("\"elements\" is missing: expected an array"));
    if (!list->is_array()) return named(fields::wrong("elements", "expected an array"));
    ElementsFile file_;
    file_.elements.reserve(list->size());
    for (size_t i = 0; i < list->size(); ++i) {
        auto element = decodeElement((*list)[i], "elements[" + std::to_string(i) + "]");
        if (!element) return named(element.error());
        file_.elements.push_back(std::move(*element));
    }
    return file_;
}

std::vector<std::string> elementsChanges(const Foundation::Result<ElementsFile>& reference, const Foundation::Result<ElementsFile>& actual) {
    if (!reference) return {"the reference elements file cannot be read (" + reference.error().localizedDescription + "); record the snapshots again"};
    static const ElementsFile none;
    const auto& was = reference->elements;
    const auto& now = actual ? actual->elements : none.elements;
    const auto said = [](const RecordedElement& e) { return shortValue(nlohmann::json(e.spoken)); };
    std::vector<std::string> lines;
    std::vector<std::string> wasKeys, nowKeys;
    for (const auto& e : was) wasKeys.push_back(e.spoken);
    for (const auto& e : now) nowKeys.push_back(e.spoken);
    for (const auto& [before, after] : alignedByKey(wasKeys, nowKeys)) {
        if (!after) {
            lines.push_back("element " + std::to_string(*before + 1) + " " + said(was[*before]) + " is no longer there");
            continue;
        }
        const std::string element = "element " + std::to_string(*after + 1);
        if (!before) {
            lines.push_back(element + " " + said(now[*after]) + " is new");
            continue;
        }
        const auto& w = was[*before];
        const auto& n = now[*after];
        if (w.fields == n.fields) continue;
        // What is said first, as VoiceOver tells it; then every other field that changed.
        nlohmann::json beforeFields = w.fields, afterFields = n.fields;
        if (w.spoken != n.spoken) lines.push_back(element + " said " + said(w) + ", now " + said(n));
        if (beforeFields.is_object()) beforeFields.erase("spoken");
        if (afterFields.is_object()) afterFields.erase("spoken");
        appendPropertyChanges(beforeFields, afterFields, element + " " + said(n) + ": ", lines);
    }
    return lines;
}

}  // namespace device
