// `quorvel gallery`: every surface in every shipped language, on one page.
#include <CLI/CLI.hpp>
#include <filesystem>
#include <memory>

#include "commands/Commands.h"
#include "gallery/Gallery.h"
#include "kit/OwnedFolder.h"
#include "kit/Words.h"

namespace device {

namespace fs = std::filesystem;

void addGalleryCommand(CLI::App& app, Tool& tool) {
    struct Given {
        std::string out, only, shard;
        SurfaceSelection selection;
    };
    auto given = std::make_shared<Given>();  // this run's options
    auto* gallery = app.add_subcommand("gallery", "Draw every surface in every shipped language into a folder with an index.html");
    gallery->add_option("--out", given->out, "The folder, new or the tool's own: it is emptied first (default ~/.local/share/quorvel/gallery)");
    gallery->add_option("--only", given->only, "Only the surfaces whose name (SCREEN/SLUG) matches one of these shell patterns, comma-separated");
    gallery->add_option("--shard", given->shard,
                        "Only shard K of N (K/N), a stable split by surface name (default: $TEST_SHARD_INDEX of $TEST_TOTAL_SHARDS, or the GTEST_ ones, when set)");
    gallery->add_flag("--quiet", tool.quiet, "No progress, only the result");
    gallery->callback([&tool, given] {
        auto selection = makeSelection(given->only, given->shard);
        if (!selection) throw CLI::ValidationError(given->shard.empty() ? "--only/--shard" : "--shard", selection.error().localizedDescription);
        given->selection = *selection;
        // A folder the tool may not empty is a mistake in the command line, as for the reports.
        if (!given->out.empty())
            if (auto why = whyNotOwnable(resolvedFolder(given->out))) throw CLI::ValidationError("--out", "the gallery folder " + given->out + ": " + *why);
        tool.action = [&tool, given]() -> Result<void> {
            const std::string folder = given->out.empty() ? defaultGalleryFolder() : given->out;
            const auto pictures = TRY(buildGallery(tool, TRY(prepareGalleryFolder(folder)), given->selection));
            auto index = (fs::absolute(folder) / "index.html").string();
            nlohmann::json files = nlohmann::json::array();
            for (const auto& p : pictures) files.push_back(p.file);
            tool.print({{"folder", folder}, {"index", index}, {"pictures", files}},
                       counted(long(pictures.size()), "picture") + "; open " + index + "\n");
            return {};
        };
    });
}

}  // namespace device
