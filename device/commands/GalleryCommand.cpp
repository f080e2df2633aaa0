// `quorvel gallery`: every surface in every shipped language, on one page.
#include <CLI/CLI.hpp>
#include <filesystem>
#include <memory>

#include "commands/Commands.h"
#include "gallery/Gallery.h"

namespace device {

namespace fs = std::filesystem;

void addGalleryCommand(CLI::App& app, Tool& tool) {
    auto out = std::make_shared<std::string>();  // this run's --out
    auto* gallery = app.add_subcommand("gallery", "Draw every surface in every shipped language into a folder with an index.html");
    gallery->add_option("--out", *out, "The folder (default ~/.local/share/quorvel/gallery)");
    gallery->callback([&tool, out] {
        tool.action = [&tool, out]() -> Result<void> {
            const std::string folder = out->empty() ? defaultGalleryFolder() : *out;
            tool.note("Drawing the gallery into " + folder);
            const auto pictures = TRY(buildGallery(tool, folder));
            auto index = (fs::absolute(folder) / "index.html").string();
            nlohmann::json files = nlohmann::json::array();
            for (const auto& p : pictures) files.push_back(p.file);
            tool.print({{"folder", folder}, {"index", index}, {"pictures", files}},
                       std::to_string(pictures.size()) + " pictures; open " + index + "\n");
            return {};
        };
    });
}

}  // namespace device
