#include "snapshot/SnapshotElements.h"

#include <sys/stat.h>

#include <algorithm>

#include "Foundation/System.h"
#include "phone/JSONFields.h"
#include "phone/Surfaces.h"
#include "phone/TextFile.h"

namespace device {

namespace {

// Elements files hold a few kilobytes; one far larger is not one of ours.
constexpr off_t kMaximumElementsBytes = 16 << 20;

Foundation::Result<RecordedElement> decodeElement(const nlohmann::json& json, const std::string& key) {
    if (!json.is_object()) return fields::wrong(key, "expected an element object");
    return RecordedElement{TRY(fields::optional<std::string>(json, "spoken", "")), json};
}

}  // namespace

Foundation::Result<void> writeElementsFile(const std::filesystem::path& file, const nlohmann::json& elements) {
    // What is spoken is there for a person reading the file; it is compared with the rest.
    return writeTextFile(file.string(),
                         nlohmann::json{{"elements", spokenElements(elements)}}.dump(1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

Foundation::Result<ElementsFile> readElementsFile(const std::filesystem::path& file) {
    struct stat info {};
    auto fd = TRY(Foundation::System::openRegularFileForReading(file.string(), info, file.string()));
    if (info.st_size > kMaximumElementsBytes) return Foundation::Error::withDescription(file.string() + " is larger than 16 MiB");
    const auto json = TRY(fields::parse(TRY(Foundation::System::readAll(fd.get(), file.string())), file.string()));
    TRY(fields::requireObject(json, file.string()));
    return ElementsFile{TRY(fields::requiredList<RecordedElement>(json, "elements", decodeElement))};
}

std::string elementsDifference(const Foundation::Result<ElementsFile>& reference, const Foundation::Result<ElementsFile>& actual) {
    if (!reference) return "no reference elements file can be read; record the snapshots again to add it";
    static const ElementsFile none;
    const auto& was = reference->elements;
    const auto& now = actual ? actual->elements : none.elements;
    const auto same = [](const RecordedElement& a, const RecordedElement& b) { return a.fields == b.fields; };
    if (std::equal(was.begin(), was.end(), now.begin(), now.end(), same)) return "";
    const auto said = [](const RecordedElement& e) { return "\"" + e.spoken + "\""; };
    for (size_t i = 0; i < std::min(was.size(), now.size()); ++i) {
        if (same(was[i], now[i])) continue;
        if (said(was[i]) != said(now[i])) return "element " + std::to_string(i + 1) + " said " + said(was[i]) + ", now " + said(now[i]);
        return "element " + std::to_string(i + 1) + " " + said(now[i]) + " moved or changed: " + was[i].fields.dump() + " -> " + now[i].fields.dump();
    }
    return std::to_string(was.size()) + " elements -> " + std::to_string(now.size());
}

}  // namespace device
