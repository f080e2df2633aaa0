// Snapshots: every surface on a set of screens, in every shipped language and appearance, recorded
// as PNG with its node list; verify draws them again and reports every difference, for CI.
#include "snapshot/SnapshotSuite.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <mutex>
#include <filesystem>
#include <map>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

#include "phone/JUnitReport.h"
#include "phone/OwnedFolder.h"
#include "phone/PlistJSON.h"
#include "drawing/PictureCompare.h"
#include "phone/JSONFields.h"
#include "snapshot/Manifest.h"
#include "snapshot/SnapshotElements.h"
#include "snapshot/SnapshotRunner.h"
#include "phone/TextFile.h"
#include "phone/Surfaces.h"
#include "phone/Tool.h"
#include "Foundation/ProcessInfo.h"

namespace device {

namespace fs = std::filesystem;

namespace {

// A node list as recorded; null when it cannot be read (a missing, damaged, huge or deeply nested
// file is a difference, never a crash).
nlohmann::json readNodeList(const fs::path& path) {
    auto json = fields::readFile(path.string(), 16 << 20, 16);
    return json ? std::move(*json) : nlohmann::json();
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
        if (text.size() <= 40) return text;
        size_t cut = 37;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // never half a character
        return text.substr(0, cut) + "...";
    };
    std::vector<std::string> changed;
    for (size_t i = 0; i < std::min(was.size(), now.size()); ++i) {
        if (was[i] == now[i]) continue;
        if (!was[i].is_object() || !now[i].is_object()) {
            changed.push_back("node " + std::to_string(i) + " " + shorten(was[i]) + " -> " + shorten(now[i]));
            continue;
        }
        // The fields that changed, in the node's own order.
        std::string text = "node " + std::to_string(i) + " (" + now[i].value("type", std::string("?")) + ")";
        nlohmann::json keys = now[i];
        keys.update(was[i]);
        for (const auto& [key, unused] : keys.items()) {
            const auto before = was[i].value(key, nlohmann::json()), after = now[i].value(key, nlohmann::json());
            if (before != after) text += " " + key + " " + shorten(before) + " -> " + shorten(after);
        }
        changed.push_back(text);
    }
    if (was.size() != now.size()) changed.push_back(std::to_string(was.size()) + " nodes -> " + std::to_string(now.size()));
    std::string text;
    for (const auto& line : changed) text += (text.empty() ? "" : "; ") + line;
    return text;
}

struct Difference {
    std::string name, kind;  // kind: "changed", "missing" (no reference), "gone" (no longer drawn), "failed" (not drawn)
    std::string detail;
    long pixels = 0;
    int largestDifference = 0;
    std::string nodes;     // how the node list differs
    std::string elements;  // how what VoiceOver says differs
    // The pictures in the report, relative to its folder; empty when there is none.
    std::string reference, actual, diff;
    bool pixelsOnly = false;  // the picture differs by a count of pixels, nothing else: the count is not part of the change
};

// What a difference is, apart from which surface shows it: the same change across variants reads as one line.
std::string changeOf(const Difference& d) {
    return d.kind + "\n" + (d.pixelsOnly ? std::string("pixels") : d.detail) + "\n" + d.nodes + "\n" + d.elements;
}

std::string differenceText(const Difference& d) {
    std::string text = d.detail;
    if (!d.nodes.empty()) text += "; node list differs: " + d.nodes;
    if (!d.elements.empty()) text += "; VoiceOver differs: " + d.elements;
    return text;
}

struct ReportedSurface {
    std::string name;
    std::string reference, actual;  // relative to the report folder
};

Result<void> writeReport(const fs::path& report, const std::vector<Difference>& differences, const std::vector<ReportedSurface>& matching,
                         size_t total, const std::string& tolerance) {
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
    html << "<p>" << differences.size() << " of " << total << " surfaces differ (" << htmlEscape(tolerance)
         << "). Every picture shown is in this folder.</p>\n";
    const auto figure = [&](const std::string& file, const std::string& caption) {
        if (file.empty()) return;
        std::string src;  // a relative URL: each part of the path escaped as a URL path segment
        for (const auto& part : fs::path(file)) {
            if (!src.empty()) src += "/";
            for (unsigned char c : part.string()) {
                if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') src += char(c);
                else {
                    static const char* digits = "0123456789ABCDEF";
                    src += '%';
                    src += digits[c >> 4];
                    src += digits[c & 15];
                }
            }
        }
        html << "<figure><img src=\"" << htmlEscape(src) << "\" alt=\"" << htmlEscape(caption) << "\"><figcaption>" << htmlEscape(caption)
             << "</figcaption></figure>";
    };
    for (const auto& d : differences) {
        html << "<section><h2>" << htmlEscape(d.kind) << ": " << htmlEscape(d.name) << "</h2><p>" << htmlEscape(d.detail) << "</p>";
        if (!d.nodes.empty()) html << "<p>Node list: <code>" << htmlEscape(d.nodes) << "</code></p>";
        if (!d.elements.empty()) html << "<p>VoiceOver: <code>" << htmlEscape(d.elements) << "</code></p>";
        html << "<div class=\"row\">";
        figure(d.reference, "reference");
        figure(d.actual, "now");
        figure(d.diff, "difference (red)");
        html << "</div></section>\n";
    }
    for (const auto& m : matching) {
        html << "<section><h2>matches: " << htmlEscape(m.name) << "</h2><div class=\"row\">";
        figure(m.reference, "reference");
        figure(m.actual, "now");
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
fs::path comparablePath(const fs::path& path) { return resolvedFolder(path.string()); }

// `from` copied to `to` whole, or the reason.
Result<void> copyWhole(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    if (!fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec)) return failure("cannot copy " + from.string() + " to " + to.string() + ": " + ec.message());
    return {};
}

constexpr const char* kSuffixes[] = {".png", ".json", kElementsSuffix};

// Removes the copies a record killed half-way left beside the references (NAME.png.recording...),
// in the folder and its screen folders; never follows a link. Called under the references' lock,
// so no live record's copies go.
void removeLeftCopies(const fs::path& folder) {
    std::error_code ec;
    std::vector<fs::path> left;
    for (auto entry = fs::recursive_directory_iterator(folder, ec); !ec && entry != fs::recursive_directory_iterator(); entry.increment(ec)) {
        if (entry.depth() >= 1) entry.disable_recursion_pending();
        std::error_code statusError;
        if (entry->path().filename().string().ends_with(".recording") && !fs::is_directory(entry->symlink_status(statusError))) left.push_back(entry->path());
    }
    for (const auto& path : left) fs::remove(path, ec);
}

// Puts the files of `names`, drawn in `drawn`, in place among the references in `into`. Every file is
// first copied beside its place (a full disk fails here, with the references as they were); then each
// is renamed over the old one. A surface drawn with no picture loses its old one.
// Why references drawn now cannot join those `manifest` lists in `folder`: the settings or the
// drawing environment they were drawn with differ, each difference said; none when they are alike.
std::optional<std::string> drawnOtherwise(const SnapshotManifest& manifest, const nlohmann::json& settings, const fs::path& folder) {
    std::string clauses;
    for (const auto& clause : environmentDifferences(manifest, drawingEnvironment(), settings, false))
        clauses += (clauses.empty() ? "" : "; ") + clause;
    if (clauses.empty()) return std::nullopt;
    return "the references kept in " + folder.string() + " were drawn otherwise (" + clauses + ")";
}

Result<void> installDrawn(const fs::path& drawn, const fs::path& into, const std::vector<std::string>& names) {
    std::vector<std::pair<fs::path, fs::path>> staged;  // (copy beside its place, its place)
    std::error_code ec;
    const auto unstage = [&] {
        for (const auto& [copy, unused] : staged) fs::remove(copy, ec);
    };
    for (const auto& name : names) {
        if (!isSnapshotName(name)) continue;
        for (const char* suffix : kSuffixes) {
            const fs::path from = drawn / (name + suffix), to = into / (name + suffix);
            if (!fs::exists(fs::symlink_status(from, ec))) continue;
            const fs::path copy = into / (name + suffix + ".recording");
            fs::remove(copy, ec);  // what an earlier run left, or a link put there: the copy is a new file
            if (auto copied = copyWhole(from, copy); !copied) {
                unstage();
                return copied.error();
            }
            staged.emplace_back(copy, to);
        }
    }
    // A link in a reference's place is replaced by the new file, never written through: it could
    // lead to any file outside the references.
    for (const auto& [copy, to] : staged) {
        fs::rename(copy, to, ec);
        if (ec) {
            const std::string why = "cannot put " + to.string() + " in place: " + ec.message();
            unstage();
            return failure(why);
        }
    }
    for (const auto& name : names)
        if (isSnapshotName(name) && !fs::exists(drawn / (name + ".png"), ec)) fs::remove(into / (name + ".png"), ec);
    return {};
}

// The settings of the comparison, for the report and the summary.
std::string toleranceText(const SnapshotOptions& options) {
    const auto number = [](double value) {
        std::ostringstream text;
        text << value;
        return text.str();
    };
    std::string text = "tolerance " + std::to_string(options.tolerance) + " per channel";
    if (options.precision < 1) text += ", precision " + number(options.precision);
    if (options.perceptualPrecision < 1) text += ", perceptual precision " + number(options.perceptualPrecision);
    return text;
}

// A temporary folder of the tool's own, removed when the run ends however it ends.
struct ScratchFolder {
    std::string path;
    ~ScratchFolder() {
        if (!path.empty()) removeOwnedFolder(path);
    }
};

}  // namespace

std::optional<std::string> whyNotAReportFolder(const fs::path& references, const fs::path& report) {
    const auto refs = comparablePath(references), into = comparablePath(report);
    if (std::mismatch(into.begin(), into.end(), refs.begin(), refs.end()).first == into.end())
        return "the report folder " + report.string() + " is, or holds, the references in " + references.string() + "; name another with --report";
    if (auto why = whyNotOwnable(into.string())) return "the report folder " + report.string() + ": " + *why;
    return std::nullopt;
}

fs::path reportFolder(const SnapshotOptions& options) { return options.report.empty() ? fs::path(options.folder) / "report" : fs::path(options.report); }

Result<void> recordSnapshots(Tool& tool, const SnapshotOptions& options) {
    const fs::path folder = options.folder;
    const auto screens = options.screens.empty() ? kDefaultScreens : options.screens;
    const auto appearances = options.appearances.empty() ? kAppearances : options.appearances;
    // A manifest that cannot be read would leave references behind that no manifest lists.
    const auto old = readManifest(folder);
    if (!old) return failure("cannot record over " + folder.string() + ": " + old.error().localizedDescription + "; remove it, or record into another folder");
    // Everything is drawn aside first: the references change only once every surface is drawn.
    ScratchFolder drawing{TRY(makeTemporaryFolder("quorvel-record"))};
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return failure("cannot make " + folder.string() + ": " + ec.message());
    for (const auto& line : surfacesLeftOut(tool)) tool.note(line);
    // The extensions draw on a scratch phone given the user's settings, the ones the manifest keeps;
    // a suite that cannot be read is recorded as such, and drawn as the extensions would read it: empty.
    const auto settings = appGroupSettingsJSON();
    const nlohmann::json recordedSettings = settings ? *settings : currentSettings();
    const auto run = TRY(SnapshotRun::make(tool, drawing.path, screens, appearances, settings ? *settings : nlohmann::json::object(), options.selection));
    // Filled on the drawing threads, each surface its own slot, read once they are all done.
    std::map<std::string, ExtensionMemory> memory;
    std::mutex memoryMutex;
    const auto drawn = TRY(run.draw<std::string>([&](const DrawnSnapshot& d) -> Result<std::string> {
        if (!d.failure.empty()) return d.failure;
        if (d.memory) {
            const std::lock_guard lock(memoryMutex);
            memory[d.snapshot.name] = *d.memory;
        }
        if (!d.pixels.argb.empty()) TRY(writePixelsPNG(d.pixels, (fs::path(drawing.path) / (d.snapshot.name + ".png")).string()));
        return std::string();
    }));
    tool.endProgress();
    std::string failed;
    size_t failures = 0;
    for (const auto& [s, why] : drawn)
        if (!why.empty()) failed += (failures++ ? "; " : "") + s.name + ": " + why;
    if (failures)
        return failure("recorded nothing: " + std::to_string(failures) + " of " + std::to_string(drawn.size()) + " surfaces could not be drawn (" + failed +
                       "); the references in " + folder.string() + " are as they were");

    std::vector<std::string> names;
    for (const auto& [s, unused] : drawn) names.push_back(s.name);
    const bool everything = options.screens.empty() && options.appearances.empty() && !options.selection.narrowed();
    // Under the lock, the manifest read again: records running at once (shards into one folder)
    // each merge into what the others wrote.
    const auto held = TRY(lockReferences(folder));
    const auto current = readManifest(folder);
    if (!current) return failure("cannot record over " + folder.string() + ": " + current.error().localizedDescription + "; remove it, or record into another folder");
    // A manifest says how every reference it lists was drawn: a record that keeps some of them
    // cannot bring other settings or another drawing environment into it.
    if (*current && !everything) {
        const std::set<std::string> now(names.begin(), names.end());
        const bool keepsSome = std::any_of((*current)->surfaces.begin(), (*current)->surfaces.end(), [&](const auto& name) { return !now.count(name); });
        if (keepsSome)
            if (auto why = drawnOtherwise(**current, recordedSettings, folder))
                return failure("recorded nothing: " + *why + "; record them all (without --only, --shard, --screens or --appearances)");
    }
    removeLeftCopies(folder);
    TRY(installDrawn(drawing.path, folder, names));

    SnapshotManifest manifest{screens, appearances, tool.context.osVersion, names, std::optional<nlohmann::json>(recordedSettings), snapshotToolVersion(), drawingEnvironment(), {}};
    for (const auto& name : names)
        if (const auto run = memory.find(name); run != memory.end()) manifest.memory.emplace_back(name, run->second);
    if (*current) {
        const std::set<std::string> now(names.begin(), names.end());
        if (everything) {
            // This record is the whole set: a surface no longer drawn does not stay behind as a
            // reference. Only the files the last recording listed go, and their screen folders once empty.
            for (const auto& name : (*current)->surfaces)
                if (isSnapshotName(name) && !now.count(name))
                    for (const char* suffix : kSuffixes) fs::remove(folder / (name + suffix), ec);
            for (const auto& screen : recordedScreensOf(**current)) fs::remove(folder / screen, ec);  // only when empty
        } else {
            // A narrowed record replaces what it drew and keeps the rest, in the manifest too.
            manifest.surfaces = (*current)->surfaces;
            for (const auto& name : names)
                if (std::find(manifest.surfaces.begin(), manifest.surfaces.end(), name) == manifest.surfaces.end()) manifest.surfaces.push_back(name);
            const auto merge = [](std::vector<std::string> kept, const std::vector<std::string>& added) {
                for (const auto& item : added)
                    if (std::find(kept.begin(), kept.end(), item) == kept.end()) kept.push_back(item);
                return kept;
            };
            // The screens and appearances it lists grow only by what this record drew: a record
            // narrowed by --only lists the others as they were, or verify would miss them all.
            std::vector<std::string> drewScreens, drewAppearances;
            for (const auto& [s, unused] : drawn) {
                drewScreens.push_back(s.screen);
                for (const auto& appearance : appearances)
                    if (s.variant.ends_with("_" + appearance)) drewAppearances.push_back(appearance);
            }
            manifest.screens = merge((*current)->screens, drewScreens);
            manifest.appearances = merge((*current)->appearances, drewAppearances);
            // The references kept were drawn as the old manifest says: when this run's settings
            // or environment differ, verify says so for the whole set.
        }
    }
    TRY(writeManifest(folder, manifest));
    tool.print({{"folder", folder.string()}, {"surfaces", names}},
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
    // References drawn on another system than today's default keep verifying on theirs: the
    // default moving on is no regression of the surfaces.
    if (!tool.context.osGiven && !manifest.os.empty() && manifest.os != tool.context.osVersion) {
        if (Foundation::OperatingSystemVersion::parse(manifest.os).majorVersion <= 0)
            return failure("the snapshots name a system version that is not one: " + manifest.os.substr(0, 40));
        tool.note("verifying on iOS " + manifest.os + ", the system the references were drawn on (--os names another)");
        tool.context.osVersion = manifest.os;
    }
    const auto screens = !options.screens.empty() ? options.screens : !manifest.screens.empty() ? manifest.screens : kDefaultScreens;
    const auto appearances = !options.appearances.empty() ? options.appearances : !manifest.appearances.empty() ? manifest.appearances : kAppearances;
    for (const auto& screen : screens)
        if (Foundation::ScreenSize size; !Foundation::ScreenSize::parse(screen, size)) return failure("the snapshots name a screen that is not WxH: " + screen);
    // What differs from the recording's environment is said first: differences it makes are not regressions.
    // A record killed half-way left copies beside the references; a folder that cannot be locked
    // (read-only, as a CI artifact) is only read.
    if (const auto held = lockReferences(folder)) removeLeftCopies(folder);
    const auto environment = environmentDifferences(manifest, drawingEnvironment(), currentSettings());
    // Said even with --quiet: the differences it explains are no regressions.
    for (const auto& clause : environment) (tool.context.json ? std::cerr : std::cout) << tool.colour(clause, 33) << std::endl;

    // The report folder is resolved once: the folder checked is the folder written.
    const fs::path shownReport = reportFolder(options);
    const fs::path report = comparablePath(shownReport);
    if (auto why = whyNotAReportFolder(folder, report)) return failure(*why);
    TRY(prepareOwnedFolder(report.string()));
    ScratchFolder drawing{TRY(makeTemporaryFolder("quorvel-verify"))};
    const fs::path drawn = drawing.path;
    for (const auto& line : surfacesLeftOut(tool)) tool.note(line);
    const Tolerance tolerance{options.tolerance, options.perceptualPrecision};
    const auto recordsThis = [&](const std::string& kind) {
        return options.record == RecordMode::all || (options.record == RecordMode::failed && (kind == "changed" || kind == "missing")) ||
               (options.record == RecordMode::missing && kind == "missing");
    };

    // Each surface is compared on the thread that drew it, while it is still in memory. Only what a
    // difference needs goes into the report (everything with --report-all); a green run is an index.
    const auto compare = [&](const DrawnSnapshot& d) -> Result<std::optional<Difference>> {
        const auto& s = d.snapshot;
        if (!d.failure.empty()) return std::optional<Difference>({s.name, "failed", "not drawn: " + d.failure});
        const fs::path reference = folder / (s.name + ".png");
        std::error_code ec;
        fs::create_directories((report / s.name).parent_path(), ec);  // without it the diff picture fails, and says so in the detail
        const std::string actualPicture = "actual/" + s.name + ".png", referencePicture = "reference/" + s.name + ".png";
        // The picture drawn, into the report and beside the other drawn files (for --record); when
        // not one channel of it moved, the reference's own file is that picture.
        const auto keepActual = [&](bool sameAsReference, bool inReport, bool forRecord) -> Result<std::string> {
            if (d.pixels.argb.empty() || (!inReport && !forRecord)) return std::string();
            const fs::path target = inReport ? report / actualPicture : drawn / (s.name + ".png");
            std::error_code copied;  // a copy that fails is no loss: the picture is encoded instead
            fs::create_directories(target.parent_path(), copied);
            if (!(sameAsReference && fs::copy_file(reference, target, fs::copy_options::overwrite_existing, copied))) TRY(writePixelsPNG(d.pixels, target.string()));
            if (inReport && forRecord) TRY(copyWhole(target, drawn / (s.name + ".png")));
            return inReport ? actualPicture : std::string();
        };
        const auto keepReference = [&]() -> Result<std::string> {
            TRY(copyWhole(reference, report / referencePicture));
            return referencePicture;
        };
        if (!fs::exists(reference, ec)) {
            // Said alike for every surface, so that the missing ones read as one line.
            Difference missing{s.name, "missing", "no reference picture; record it with quorvel snapshot record " + folder.string()};
            missing.actual = TRY(keepActual(false, true, recordsThis("missing")));
            return std::optional(missing);
        }
        if (!fs::is_regular_file(reference, ec)) {
            Difference odd{s.name, "changed", "the reference " + reference.string() + " is not a regular file"};
            odd.actual = TRY(keepActual(false, true, recordsThis("changed")));
            return std::optional(odd);
        }
        Difference difference{s.name, "changed", ""};
        difference.nodes = nodeListDifference(readNodeList(folder / (s.name + ".json")), d.described);
        difference.elements = elementsDifference(readElementsFile(folder / (s.name + kElementsSuffix)), readElementsFile(drawn / (s.name + kElementsSuffix)));
        const std::string diffPicture = s.name + ".diff.png";
        auto compared = d.pixels.argb.empty() ? Result<PictureComparison>(failure("nothing was drawn of it"))
                                              : comparePictureWith(reference.string(), d.pixels, tolerance, (report / diffPicture).string());
        const bool pictureMatches = compared && compared->matchesWithin(options.precision);
        if (pictureMatches && compared->diffWritten) fs::remove(report / diffPicture, ec);  // within the precision: nothing to show
        const bool differs = !pictureMatches || !difference.nodes.empty() || !difference.elements.empty();
        const bool identical = compared && compared->sameSize() && compared->largestDifference == 0;
        if (differs || options.reportAll) {
            difference.actual = TRY(keepActual(identical, true, differs ? recordsThis("changed") : options.record == RecordMode::all));
            difference.reference = TRY(keepReference());
        } else {
            TRY(keepActual(identical, false, options.record == RecordMode::all));
        }
        if (!compared) {
            difference.detail = compared.error().localizedDescription;
        } else if (!pictureMatches) {
            difference.pixels = compared->differingPixels;
            difference.largestDifference = compared->largestDifference;
            if (compared->diffWritten) difference.diff = diffPicture;
            difference.pixelsOnly = compared->sameSize();
            difference.detail = compared->sameSize()
                                    ? std::to_string(difference.pixels) + " pixels differ (largest difference " + std::to_string(difference.largestDifference) + ")"
                                    : "picture size " + std::to_string(compared->referenceWidth) + "x" + std::to_string(compared->referenceHeight) + " -> " +
                                          std::to_string(compared->actualWidth) + "x" + std::to_string(compared->actualHeight) + " pixels";
        } else if (!differs) {
            difference.kind = "matches";
        } else {
            difference.detail = "the picture matches";
        }
        return std::optional<Difference>(std::move(difference));
    };
    // A run that fails on the way leaves no diff picture: a report is made only of a finished comparison.
    // (A diff picture that cannot be removed is left; the failure returned is the one to tell.)
    std::error_code ec;
    // Drawn with the recorded settings (a manifest from before they were kept: the user's own).
    const auto run = TRY(SnapshotRun::make(tool, drawn.string(), screens, appearances, manifest.settings.value_or(currentSettings()), options.selection));
    const auto results = TRY(run.draw<std::optional<Difference>>(compare, [&](const Snapshot& s) { fs::remove(report / (s.name + ".diff.png"), ec); }));
    tool.endProgress();

    std::vector<Difference> differences;
    std::vector<ReportedSurface> matching;
    std::set<std::string> drawnNames;
    for (const auto& [s, difference] : results) {
        drawnNames.insert(s.name);
        if (!difference) continue;
        if (difference->kind != "matches") differences.push_back(*difference);
        else if (options.reportAll) matching.push_back({s.name, difference->reference, difference->actual});
    }
    // A recorded surface that is no longer drawn is "gone" when the run covers it: narrowed by
    // screens or appearances, what was left out is not gone; with --only, the patterns choose, and
    // the shards deal the gone ones among themselves as they deal the drawn ones.
    if (options.screens.empty() && options.appearances.empty()) {
        const std::set<std::string> every(run.everyName().begin(), run.everyName().end());
        std::vector<std::string> gone;
        for (const auto& name : manifest.surfaces)
            if (!every.count(name) && !drawnNames.count(name) && options.selection.matchesOnly(name)) gone.push_back(name);
        SurfaceSelection shardOnly;
        shardOnly.shard = options.selection.shard;
        for (const auto& name : TRY(shardOnly.select(gone))) differences.push_back({name, "gone", "recorded, but no longer drawn"});
    }

    // What --record writes as the new references, and so no longer fails the run.
    std::vector<std::string> recorded;
    // A surface that was not drawn has nothing to record: its reference stays, and it still fails.
    for (auto& d : differences)
        if (recordsThis(d.kind) && d.kind != "gone" && d.kind != "failed") recorded.push_back(d.name);
    if (options.record == RecordMode::all)
        for (const auto& [s, difference] : results)
            if (difference && difference->kind == "matches") recorded.push_back(s.name);
    // When they cannot be written, the report and the JUnit file are still written (nothing in them
    // recorded), then the reason.
    const auto install = [&]() -> Result<void> {
        if (recorded.empty()) return {};
        const auto held = TRY(lockReferences(folder));
        // Read again under the lock: another run may have recorded into the folder meanwhile.
        const auto current = TRY(readManifest(folder));
        SnapshotManifest updated = current ? *current : manifest;
        for (const auto& name : recorded)
            if (std::find(updated.surfaces.begin(), updated.surfaces.end(), name) == updated.surfaces.end()) updated.surfaces.push_back(name);
        // A surface recorded on a screen or in an appearance the manifest does not list yet (verify
        // --screens): listed too, or the next verify would not draw it and call it gone.
        const std::set<std::string> recordedSet(recorded.begin(), recorded.end());
        const auto add = [](std::vector<std::string>& list, const std::string& item) {
            if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
        };
        for (const auto& [s, unused] : results) {
            if (!recordedSet.count(s.name)) continue;
            add(updated.screens, s.screen);
            for (const auto& appearance : appearances)
                if (s.variant.ends_with("_" + appearance)) add(updated.appearances, appearance);
        }
        // When every listed surface was drawn here and each now matches or was recorded, the whole
        // set holds on this machine: the manifest says so, and the next verify no longer warns.
        const bool coversAll = std::all_of(updated.surfaces.begin(), updated.surfaces.end(), [&](const auto& name) { return drawnNames.count(name) > 0; }) &&
                               std::all_of(differences.begin(), differences.end(), [&](const auto& d) { return recordedSet.count(d.name) > 0; });
        if (coversAll) {
            updated.environment = drawingEnvironment();
            updated.toolVersion = snapshotToolVersion();
        } else {
            // The references kept were drawn in the manifest's environment: new ones drawn in
            // another cannot join them under it (the settings are the recorded ones, drawn with).
            if (auto why = drawnOtherwise(updated, updated.settings.value_or(currentSettings()), folder))
                return failure(*why + "; record them all (--record all, without --only or --shard)");
        }
        TRY(installDrawn(drawn, folder, recorded));
        return writeManifest(folder, updated);
    };
    const auto installed = install();
    if (!installed) recorded.clear();
    const std::set<std::string> recordedNames(recorded.begin(), recorded.end());

    // The surfaces told of: those drawn, and those recorded but no longer drawn ("gone").
    const size_t toldOf = results.size() + size_t(std::count_if(differences.begin(), differences.end(), [](const Difference& d) { return d.kind == "gone"; }));
    TRY(writeReport(report, differences, matching, toldOf, toleranceText(options)));
    const std::string index = (shownReport / "index.html").string();
    if (!options.junit.empty()) {
        std::vector<JUnitCase> cases;
        std::map<std::string, const Difference*> byName;
        for (const auto& d : differences) byName[d.name] = &d;
        const auto caseOf = [&](const std::string& name) {
            const auto slash = name.find('/');
            JUnitCase c{slash == std::string::npos ? std::string("snapshots") : name.substr(0, slash),
                        slash == std::string::npos ? name : name.substr(slash + 1), std::nullopt, "", std::nullopt};
            if (auto found = byName.find(name); found != byName.end() && !recordedNames.count(name)) {
                const Difference& d = *found->second;
                c.failure = d.kind + ": " + differenceText(d);
                c.failureText = d.kind + ": " + differenceText(d) + "\n";
                for (const auto& [what, file] : {std::pair{"reference", d.reference}, std::pair{"now", d.actual}, std::pair{"difference", d.diff}})
                    if (!file.empty()) c.failureText += std::string(what) + ": " + file + " (in the report, " + shownReport.string() + ")\n";
            }
            return c;
        };
        for (const auto& [s, unused] : results) cases.push_back(caseOf(s.name));
        for (const auto& d : differences)
            if (d.kind == "gone") cases.push_back(caseOf(d.name));
        TRY(writeJUnit(options.junit, "quorvel snapshot verify", cases));
    }
    if (!installed) return failure("cannot record into " + folder.string() + ": " + installed.error().localizedDescription + "; report: " + index);

    // One line per change: the same change on several surfaces names them all on that line.
    std::vector<std::pair<std::string, std::vector<const Difference*>>> groups;
    for (const auto& d : differences) {
        const std::string change = (recordedNames.count(d.name) ? "recorded\n" : "") + changeOf(d);
        auto found = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == change; });
        if (found == groups.end()) groups.push_back({change, {&d}});
        else found->second.push_back(&d);
    }
    std::ostringstream text;
    nlohmann::json list = nlohmann::json::array();
    size_t failing = 0;
    for (const auto& [change, members] : groups) {
        const Difference& first = *members.front();
        const bool wasRecorded = recordedNames.count(first.name) > 0;
        if (!wasRecorded) failing += members.size();
        const int colour = wasRecorded ? 32 : first.kind == "missing" || first.kind == "gone" ? 33 : 31;
        text << tool.colour(first.kind, colour) << "  " << first.name << ": " << differenceText(first);
        if (members.size() > 1) {
            text << " (the same on " << members.size() - 1 << " more:";
            for (size_t i = 1; i < members.size(); ++i) text << (i > 1 ? "," : "") << " " << members[i]->name;
            text << ")";
        }
        if (wasRecorded) text << "; recorded as the new reference";
        text << "\n";
    }
    for (const auto& d : differences)
        list.push_back({{"name", d.name}, {"kind", d.kind}, {"detail", d.detail}, {"pixels", d.pixels}, {"largestDifference", d.largestDifference},
                        {"nodes", d.nodes.empty() ? nlohmann::json() : nlohmann::json(d.nodes)},
                        {"elements", d.elements.empty() ? nlohmann::json() : nlohmann::json(d.elements)},
                        {"diff", d.diff.empty() ? nlohmann::json() : nlohmann::json((shownReport / d.diff).string())},
                        {"recorded", recordedNames.count(d.name) > 0}});
    if (differences.empty()) text << tool.colour("all " + std::to_string(results.size()) + " surfaces match", 32) << "\n";
    else if (failing == 0) text << "recorded " << recorded.size() << " surfaces into " << folder.string() << "; report: " << index << "\n";
    else text << failing << " of " << toldOf << " surfaces differ; report: " << index << "\n";
    tool.print({{"surfaces", results.size()}, {"differences", list}, {"report", index}, {"recorded", recorded}, {"environment", environment}}, text.str());
    tool.exitStatus = failing == 0 ? 0 : 1;
    return {};
}

}  // namespace device
