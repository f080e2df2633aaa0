// Snapshots: every surface on a set of screens, in every shipped language and appearance, recorded
// as PNG with its node list; verify draws them again and reports every difference, for CI.
#include "snapshot/SnapshotSuite.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "phone/OwnedFolder.h"
#include "drawing/PictureCompare.h"
#include "snapshot/Manifest.h"
#include "snapshot/SnapshotElements.h"
#include "snapshot/SnapshotRunner.h"
#include "phone/TextFile.h"
#include "phone/Surfaces.h"
#include "phone/Tool.h"

namespace device {

namespace fs = std::filesystem;

namespace {

nlohmann::json readJSONFile(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return nullptr;  // never wait on a FIFO put in its place
    std::ifstream in(path);
    if (!in) return nullptr;
    try {
        return nlohmann::json::parse(in);
    } catch (const nlohmann::json::exception&) {
        return nullptr;
    }
}

// What differs between two node lists, in a few words; empty when they are the same.
std::string nodeListDifference(const nlohmann::json& reference, const nlohmann::json& actual) {
    if (!reference.is_object()) return "its reference node list cannot be read";
    if (reference.value("size", nlohmann::json()) != actual["size"])
        return "size " + reference.value("size", nlohmann::json()).dump() + " -> " + actual["size"].dump();
    const auto& was = reference.value("nodes", nlohmann::json::array());
    const auto& now = actual["nodes"];
    if (was == now) return "";
    const auto shorten = [](const nlohmann::json& value) {
        std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        return text.size() > 100 ? text.substr(0, 97) + "..." : text;
    };
    for (size_t i = 0; i < std::min(was.size(), now.size()); ++i) {
        if (was[i] == now[i]) continue;
        if (!was[i].is_object() || !now[i].is_object()) return "node " + std::to_string(i) + " " + shorten(was[i]) + " -> " + shorten(now[i]);
        // The fields that changed, in the node's own order.
        std::string text = "node " + std::to_string(i) + " (" + now[i].value("type", std::string("?")) + ")";
        nlohmann::json keys = now[i];
        keys.update(was[i]);
        for (const auto& [key, unused] : keys.items()) {
            const auto before = was[i].value(key, nlohmann::json()), after = now[i].value(key, nlohmann::json());
            if (before != after) text += " " + key + " " + shorten(before) + " -> " + shorten(after);
        }
        return text;
    }
    return std::to_string(was.size()) + " nodes -> " + std::to_string(now.size());
}

struct Difference {
    std::string name, kind;  // kind: "changed", "missing" (no reference), "gone" (no longer drawn)
    std::string detail;
    long pixels = 0;
    int largestDifference = 0;
    std::string diffPicture;  // relative to the report folder
    std::string nodes;        // how the node list differs
    std::string elements;     // how what VoiceOver says differs
};

Result<void> writeReport(const fs::path& report, const fs::path& references, const std::vector<Difference>& differences, size_t total, int tolerance) {
    std::ostringstream html;
    html << R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Quorvel snapshots</title>
<style>
body { font-family: system-ui, "Noto Sans CJK SC", sans-serif; background: #f2f2f7; margin: 24px; color: #1c1c1e; }
section { background: white; border-radius: 12px; padding: 12px; margin-bottom: 24px; }
.row { display: flex; gap: 16px; align-items: flex-start; flex-wrap: wrap; }
figure { margin: 0; } figcaption { font-size: 12px; color: #636366; }
img { max-width: 420px; border: 1px solid #d1d1d6; }
code { font-size: 12px; word-break: break-all; }
</style></head><body>
<h1>Snapshots</h1>
)";
    html << "<p>" << differences.size() << " of " << total << " surfaces differ (tolerance " << tolerance << " per channel). References in <code>"
         << htmlEscape(references.string()) << "</code>.</p>\n";
    for (const auto& d : differences) {
        html << "<section><h2>" << htmlEscape(d.kind) << ": " << htmlEscape(d.name) << "</h2><p>" << htmlEscape(d.detail) << "</p>";
        if (!d.nodes.empty()) html << "<p>Node list: <code>" << htmlEscape(d.nodes) << "</code></p>";
        if (!d.elements.empty()) html << "<p>VoiceOver: <code>" << htmlEscape(d.elements) << "</code></p>";
        html << "<div class=\"row\">";
        const auto figure = [&](const fs::path& file, const std::string& caption) {
            std::error_code ec;
            if (!fs::exists(file, ec)) return;
            html << "<figure><img src=\"" << htmlEscape(fs::relative(file, report, ec).string()) << "\" alt=\"" << htmlEscape(caption)
                 << "\"><figcaption>" << htmlEscape(caption) << "</figcaption></figure>";
        };
        figure(references / (d.name + ".png"), "reference");
        figure(report / "actual" / (d.name + ".png"), "now");
        if (!d.diffPicture.empty()) figure(report / d.diffPicture, "difference (red)");
        html << "</div></section>\n";
    }
    html << "</body></html>\n";
    return writeTextFile((report / "index.html").string(), html.str());
}

// "SCREEN/SLUG", as a recording names its surfaces: nothing that could lead out of its screen folder.
bool isSnapshotName(const std::string& name) {
    const auto slash = name.find('/');
    if (slash == std::string::npos) return false;
    const std::string screen = name.substr(0, slash), slug = name.substr(slash + 1);
    Foundation::ScreenSize size;
    return Foundation::ScreenSize::parse(screen, size) && screen.find('/') == std::string::npos && !slug.empty() &&
           slug.find('/') == std::string::npos && slug != "." && slug != "..";
}

// The screen folders a recording made, for removing them once they are empty.
std::vector<std::string> recordedScreensOf(const SnapshotManifest& manifest) {
    std::vector<std::string> screens;
    for (const auto& screen : manifest.screens)
        if (Foundation::ScreenSize size; Foundation::ScreenSize::parse(screen, size) && screen.find('/') == std::string::npos) screens.push_back(screen);
    return screens;
}

// A path made comparable with another: absolute, links resolved as far as it exists, no trailing '/'.
fs::path comparablePath(const fs::path& path) {
    std::error_code ec;
    auto resolved = fs::weakly_canonical(fs::absolute(path, ec), ec).lexically_normal();
    return resolved.has_filename() || !resolved.has_relative_path() ? resolved : resolved.parent_path();
}

}  // namespace

std::optional<std::string> whyNotAReportFolder(const fs::path& references, const fs::path& report) {
    const auto refs = comparablePath(references), into = comparablePath(report);
    if (std::mismatch(into.begin(), into.end(), refs.begin(), refs.end()).first == into.end())
        return "the report folder " + report.string() + " is, or holds, the references in " + references.string() + "; name another with --report";
    return whyNotOwnable(report.string());
}

fs::path reportFolder(const SnapshotOptions& options) { return options.report.empty() ? fs::path(options.folder) / "report" : fs::path(options.report); }

Result<void> recordSnapshots(Tool& tool, const SnapshotOptions& options) {
    const fs::path folder = options.folder;
    const auto screens = options.screens.empty() ? kDefaultScreens : options.screens;
    const auto appearances = options.appearances.empty() ? kAppearances : options.appearances;
    // Old pictures go, so a surface that is no longer drawn does not stay behind as a reference;
    // only the files the last recording listed, and their screen folders once empty.
    // A manifest that cannot be read names nothing to remove.
    std::error_code ec;
    if (const auto old = readManifest(folder); old && *old) {
        for (const auto& name : (*old)->surfaces)
            if (isSnapshotName(name))
                for (const char* suffix : {".png", ".json", kElementsSuffix}) fs::remove(folder / (name + suffix), ec);  // one left is overwritten or listed no more
        for (const auto& screen : recordedScreensOf(**old)) fs::remove(folder / screen, ec);  // only when empty
    }
    fs::create_directories(folder, ec);
    if (ec) return failure("cannot make " + folder.string() + ": " + ec.message());
    tool.note("Recording snapshots into " + folder.string());
    // Filled on the drawing threads, each surface its own slot, read once they are all done.
    std::map<std::string, ExtensionMemory> memory;
    std::mutex memoryMutex;
    const auto drawn = TRY(TRY(SnapshotRun::make(tool, folder.string(), screens, appearances)).draw<bool>([&](const DrawnSnapshot& d) -> Result<bool> {
        if (d.memory) {
            const std::lock_guard lock(memoryMutex);
            memory[d.snapshot.name] = *d.memory;
        }
        if (d.pixels.argb.empty()) return false;
        TRY(writePixelsPNG(d.pixels, (folder / (d.snapshot.name + ".png")).string()));
        return true;
    }));
    SnapshotManifest manifest{screens, appearances, tool.context.osVersion, {}};
    for (const auto& [s, unused] : drawn) {
        manifest.surfaces.push_back(s.name);
        if (const auto run = memory.find(s.name); run != memory.end()) manifest.memory.emplace_back(s.name, run->second);
    }
    TRY(writeManifest(folder, manifest));
    tool.print({{"folder", folder.string()}, {"surfaces", manifest.surfaces}},
               "recorded " + std::to_string(drawn.size()) + " surfaces into " + folder.string() + "\n");
    return {};
}

Result<void> verifySnapshots(Tool& tool, const SnapshotOptions& options) {
    const fs::path folder = options.folder;
    const auto read = readManifest(folder);
    const std::string recordAgain = "; record them with: quorvel snapshot record " + folder.string();
    if (!read) return failure("no snapshots in " + folder.string() + " (" + kManifestFile + " is damaged: " + read.error().localizedDescription + ")" + recordAgain);
    if (!*read) return failure("no snapshots in " + folder.string() + " (" + kManifestFile + " is missing)" + recordAgain);
    const SnapshotManifest& manifest = **read;
    const auto screens = !options.screens.empty() ? options.screens : !manifest.screens.empty() ? manifest.screens : kDefaultScreens;
    const auto appearances = !options.appearances.empty() ? options.appearances : !manifest.appearances.empty() ? manifest.appearances : kAppearances;
    for (const auto& screen : screens)
        if (Foundation::ScreenSize size; !Foundation::ScreenSize::parse(screen, size)) return failure("the snapshots name a screen that is not WxH: " + screen);

    const fs::path report = reportFolder(options);
    if (auto why = whyNotAReportFolder(folder, report)) return failure(*why);
    TRY(prepareOwnedFolder(report.string()));
    std::error_code ec;
    fs::create_directories(report / "actual", ec);
    if (ec) return failure("cannot make " + (report / "actual").string() + ": " + ec.message());
    tool.note("Drawing every surface again into " + (report / "actual").string());
    // Each surface is compared on the thread that drew it, while it is still in memory.
    const auto compare = [&](const DrawnSnapshot& drawn) -> Result<std::optional<Difference>> {
        const auto& s = drawn.snapshot;
        const fs::path reference = folder / (s.name + ".png");
        const fs::path actual = report / "actual" / (s.name + ".png");
        // The picture the phone drew goes beside the report; when not one channel of it moved, the
        // reference's own file is that picture, so a match costs no encoding.
        const auto keepActual = [&](bool sameAsReference) -> Result<void> {
            std::error_code copied;  // a copy that fails is no loss: the picture is encoded instead
            if (drawn.pixels.argb.empty() || (sameAsReference && fs::copy_file(reference, actual, fs::copy_options::overwrite_existing, copied))) return {};
            return writePixelsPNG(drawn.pixels, actual.string());
        };
        std::error_code ec;
        if (!fs::exists(reference, ec)) {
            TRY(keepActual(false));
            return std::optional<Difference>({s.name, "missing", "no reference picture " + reference.string() + "; record it with quorvel snapshot record"});
        }
        if (!fs::is_regular_file(reference, ec)) {
            TRY(keepActual(false));
            return std::optional<Difference>({s.name, "changed", "the reference " + reference.string() + " is not a regular file"});
        }
        Difference d{s.name, "changed", ""};
        d.nodes = nodeListDifference(readJSONFile(folder / (s.name + ".json")), drawn.described);
        d.elements = elementsDifference(readElementsFile(folder / (s.name + kElementsSuffix)), readElementsFile(report / "actual" / (s.name + kElementsSuffix)));
        fs::create_directories((report / s.name).parent_path(), ec);  // without it the diff picture fails, and says so in the detail
        const std::string diffPicture = s.name + ".diff.png";
        auto compared = drawn.pixels.argb.empty()
                            ? comparePictures(reference.string(), actual.string(), options.tolerance, (report / diffPicture).string())
                            : comparePictureWith(reference.string(), drawn.pixels, options.tolerance, (report / diffPicture).string());
        TRY(keepActual(compared && compared->sameSize() && compared->largestDifference == 0));
        if (!compared) {
            d.detail = compared.error().localizedDescription;
        } else if (!compared->matches()) {
            d.pixels = compared->differingPixels;
            d.largestDifference = compared->largestDifference;
            if (compared->diffWritten) d.diffPicture = diffPicture;
            d.detail = compared->sameSize()
                           ? std::to_string(d.pixels) + " pixels differ (largest difference " + std::to_string(d.largestDifference) + ")"
                           : "picture size " + std::to_string(compared->referenceWidth) + "x" + std::to_string(compared->referenceHeight) + " -> " +
                                 std::to_string(compared->actualWidth) + "x" + std::to_string(compared->actualHeight) + " pixels";
        } else if (d.nodes.empty() && d.elements.empty()) {
            return std::optional<Difference>();
        } else {
            d.detail = "the picture matches";
        }
        return std::optional<Difference>(std::move(d));
    };
    // A run that fails on the way leaves no diff picture: a report is made only of a finished comparison.
    // (A diff picture that cannot be removed is left; the failure returned is the one to tell.)
    const auto drawn = TRY(TRY(SnapshotRun::make(tool, (report / "actual").string(), screens, appearances))
                               .draw<std::optional<Difference>>(compare, [&](const Snapshot& s) { fs::remove(report / (s.name + ".diff.png"), ec); }));

    std::vector<Difference> differences;
    std::set<std::string> drawnNames;
    for (const auto& [s, difference] : drawn) {
        drawnNames.insert(s.name);
        if (difference) differences.push_back(*difference);
    }
    // With screens or appearances narrowed, what was left out is not "gone".
    const bool everything = options.screens.empty() && options.appearances.empty();
    for (const auto& name : everything ? manifest.surfaces : std::vector<std::string>()) {
        if (drawnNames.count(name)) continue;
        differences.push_back({name, "gone", "recorded, but no longer drawn"});
    }

    TRY(writeReport(report, folder, differences, drawn.size(), options.tolerance));
    std::ostringstream text;
    nlohmann::json list = nlohmann::json::array();
    for (const auto& d : differences) {
        text << d.kind << "  " << d.name << ": " << d.detail;
        if (!d.nodes.empty()) text << "; node list differs: " << d.nodes;
        if (!d.elements.empty()) text << "; VoiceOver differs: " << d.elements;
        text << "\n";
        list.push_back({{"name", d.name}, {"kind", d.kind}, {"detail", d.detail}, {"pixels", d.pixels}, {"largestDifference", d.largestDifference},
                        {"nodes", d.nodes.empty() ? nlohmann::json() : nlohmann::json(d.nodes)},
                        {"elements", d.elements.empty() ? nlohmann::json() : nlohmann::json(d.elements)},
                        {"diff", d.diffPicture.empty() ? nlohmann::json() : nlohmann::json((report / d.diffPicture).string())}});
    }
    const std::string index = (report / "index.html").string();
    if (differences.empty()) text << "all " << drawn.size() << " surfaces match\n";
    else text << differences.size() << " of " << drawn.size() << " surfaces differ; report: " << index << "\n";
    tool.print({{"surfaces", drawn.size()}, {"differences", list}, {"report", index}}, text.str());
    tool.exitStatus = differences.empty() ? 0 : 1;
    return {};
}

}  // namespace device
