#include "UniformTypeIdentifiers/UTType.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace UniformTypeIdentifiers {

namespace {

struct TypeInfo {
    std::vector<std::string> parents;
    std::vector<std::string> extensions;
};

const std::map<std::string, TypeInfo>& table() {
    static const std::map<std::string, TypeInfo> types = [] {
        std::map<std::string, TypeInfo> t{
            {"public.item", {{}, {}}},
            {"public.content", {{"public.item"}, {}}},
            {"public.data", {{"public.item"}, {}}},
            {"public.image", {{"public.data", "public.content"}, {}}},
            {"public.camera-raw-image", {{"public.image"}, {}}},
            // On the phone DNG is an image, not a camera RAW image.
            {"com.adobe.raw-image", {{"public.image"}, {"dng"}}},
            {"public.jpeg", {{"public.image"}, {"jpg", "jpeg", "jpe"}}},
            {"public.png", {{"public.image"}, {"png"}}},
            {"public.heic", {{"public.image"}, {"heic"}}},
            {"public.text", {{"public.data", "public.content"}, {}}},
            {"public.plain-text", {{"public.text"}, {"txt"}}},
            {"public.url", {{"public.data"}, {}}},
        };
        const std::pair<const char*, const char*> raws[] = {
            {"com.canon.cr2-raw-image", "cr2"}, {"com.canon.cr3-raw-image", "cr3"}, {"com.canon.crw-raw-image", "crw"},
            {"com.nikon.raw-image", "nef"},     {"com.nikon.nrw-raw-image", "nrw"}, {"com.sony.arw-raw-image", "arw"},
            {"com.sony.raw-image", "srf"},      {"com.sony.sr2-raw-image", "sr2"},  {"com.fuji.raw-image", "raf"},
            {"com.panasonic.rw2-raw-image", "rw2"}, {"com.panasonic.raw-image", "raw"}, {"com.olympus.raw-image", "orf"},
            {"com.pentax.raw-image", "pef"},    {"com.samsung.raw-image", "srw"},   {"com.leica.rwl-raw-image", "rwl"},
            {"com.hasselblad.3fr-raw-image", "3fr"}, {"com.hasselblad.fff-raw-image", "fff"}, {"com.phaseone.raw-image", "iiq"},
            {"com.konicaminolta.raw-image", "mrw"}, {"com.kodak.raw-image", "dcr"}, {"com.epson.raw-image", "erf"},
        };
        for (const auto& [identifier, extension] : raws) t[identifier] = {{"public.camera-raw-image"}, {extension}};
        return t;
    }();
    return types;
}

std::string lower(std::string text) {
    for (auto& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

std::optional<UTType> UTType::typeWithIdentifier(const std::string& identifier) {
    if (!table().count(identifier)) return std::nullopt;
    return UTType(identifier);
}

std::optional<UTType> UTType::typeWithFilenameExtension(const std::string& extension) {
    const std::string wanted = lower(extension);
    for (const auto& [identifier, info] : table())
        if (std::find(info.extensions.begin(), info.extensions.end(), wanted) != info.extensions.end()) return UTType(identifier);
    return std::nullopt;
}

bool UTType::conformsTo(const UTType& other) const {
    if (m_identifier == other.m_identifier) return true;
    auto it = table().find(m_identifier);
    if (it == table().end()) return false;
    for (const auto& parent : it->second.parents)
        if (UTType(parent).conformsTo(other)) return true;
    return false;
}

std::vector<std::string> UTType::filenameExtensions() const {
    auto it = table().find(m_identifier);
    return it == table().end() ? std::vector<std::string>{} : it->second.extensions;
}

}  // namespace UniformTypeIdentifiers
