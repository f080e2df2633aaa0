#include "drawing/DrawingEnvironment.h"

#include <cairo.h>
#include <ft2build.h>
#include <hb.h>
#include <png.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H

#include <filesystem>

namespace device {

namespace {

// The name table's version string: UTF-16BE on Windows' platform, single bytes on the Mac's; only
// its ASCII is kept, which is all a version string holds.
std::string fontVersion(const std::string& file) {
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) return "";
    std::string version;
    FT_Face face = nullptr;
    if (FT_New_Face(library, file.c_str(), 0, &face) == 0) {
        const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
        for (FT_UInt i = 0; i < count && version.empty(); ++i) {
            FT_SfntName name;
            if (FT_Get_Sfnt_Name(face, i, &name) != 0 || name.name_id != TT_NAME_ID_VERSION_STRING) continue;
            const bool wide = name.platform_id == TT_PLATFORM_MICROSOFT || name.platform_id == TT_PLATFORM_APPLE_UNICODE;
            for (FT_UInt at = wide ? 1 : 0; at < name.string_len; at += wide ? 2 : 1)
                if (name.string[at] >= 0x20 && name.string[at] < 0x7F && (!wide || name.string[at - 1] == 0)) version += char(name.string[at]);
        }
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    return version;
}

}  // namespace

DrawingEnvironment describeDrawingEnvironment() {
    DrawingEnvironment environment;
    for (const char* file : {QUORVEL_FONT_REGULAR, QUORVEL_FONT_BOLD, QUORVEL_FONT_EMOJI}) {
        std::error_code ec;
        const auto bytes = std::filesystem::file_size(file, ec);
        environment.fonts.push_back({file, fontVersion(file), ec ? 0 : std::uint64_t(bytes)});
    }
    environment.cairo = cairo_version_string();
    environment.harfbuzz = hb_version_string();
    environment.libpng = png_get_libpng_ver(nullptr);
    return environment;
}

}  // namespace device
