// Snapshots: every surface on a set of screens, in every shipped language and appearance, recorded
// as PNG with its node list; verify draws them again and reports every difference, for CI.
#include "snapshot/SnapshotSuite.h"

#include <algorithm>
#include <cctype>
#include <chrono>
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

#include "kit/JUnitReport.h"
#include "kit/OwnedFolder.h"
#include "kit/PlistJSON.h"
#include "drawing/PictureCompare.h"
#include "kit/JSONFields.h"
#include "snapshot/Manifest.h"
#include "snapshot/PropertyChanges.h"
#include "snapshot/SnapshotElements.h"
#include "snapshot/SnapshotRunner.h"
#include "kit/TextFile.h"
#include "phone/Surfaces.h"
#include "phone/Tool.h"
#include "kit/Words.h"
#include "Foundation/ProcessInfo.h"

namespace device {

namespace fs = std::filesystem;

namespace {

// A node list as recorded; null when it cannot be read (a missing, damaged, huge or deeply nested
// file is a difference, never a crash).
constexpr uintmax_t kLargestNodeList = 16 << 20;
nlohmann::json readNodeList(const fs::path& path) {
    auto json = fields::readFile(path.string(), kLargestNodeList, 16);
    return json ? std::move(*json) : nlohmann::json();
}

struct Difference {
    std::string name, kind;  // kind: "changed", "missing" (no reference), "gone" (no longer drawn), "failed" (not drawn)
    std::string detail;
    long pixels = 0;
    int largestDifference = 0;
    std::vector<std::string> nodes;     // how the node list differs, a line per changed property
    std::vector<std::string> elements;  // how what VoiceOver says differs, likewise
    std::string hint;                   // what to run about it, unless it was recorded
    std::chrono::duration<double> took{};  // drawing and comparing it
    // The pictures in the report, relative to its folder; empty when there is none.
    std::string reference, actual, diff;
    std::string referenceNodes, actualNodes;  // the whole node lists, when they differ
    bool pixelsOnly = false;  // the picture differs by a count of pixels, nothing else: the count is not part of the change
    std::optional<ExtensionMemory> memory;  // of the extension run that drew it now
};

// What a difference is, apart from which surface shows it: the same change across variants reads as one line.
std::string changeOf(const Difference& d) {
    std::string change = d.kind + "\n" + (d.pixelsOnly ? std::string("pixels") : d.detail) + "\n" + d.hint;
    for (const auto& line : d.nodes) change += "\n" + line;
    change += "\n";
    for (const auto& line : d.elements) change += "\n" + line;
    return change;
}

// The difference's headline: what differs, in one line; `recorded`: no advice to record it.
std::string differenceHeadline(const Difference& d, bool recorded) {
    std::string text = d.detail;
    if (!d.nodes.empty()) text += "; node list differs";
    if (!d.elements.empty()) text += "; VoiceOver differs";
    if (!recorded && !d.hint.empty()) text += "; " + d.hint;
    return text;
}

// Every changed property of the node list, then of what VoiceOver says.
std::vector<std::string> changeLines(const Difference& d) {
    std::vector<std::string> lines = d.nodes;
    lines.insert(lines.end(), d.elements.begin(), d.elements.end());
    return lines;
}

// A relative URL: each part of the path escaped as a URL path segment.
std::string urlPath(const std::string& file) {
    std::string src;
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
    return src;
}

// The report has room for more of a surface's changes than a terminal; its files hold them all.
constexpr size_t kChangeLinesInReport = 200;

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
    html << "<p>" << differences.size() << " of " << counted(long(total), "surface") << " " << wordFor(long(differences.size()), "differs", "differ") << " (" << htmlEscape(tolerance)
         << "). Every picture shown is in this folder.</p>\n";
    const auto figure = [&](const std::string& file, const std::string& caption) {
        if (file.empty()) return;
        const std::string src = urlPath(file);
        html << "<figure><img src=\"" << htmlEscape(src) << "\" alt=\"" << htmlEscape(caption) << "\"><figcaption>" << htmlEscape(caption)
             << "</figcaption></figure>";
    };
    for (const auto& d : differences) {
        html << "<section><h2>" << htmlEscape(d.kind) << ": " << htmlEscape(d.name) << "</h2><p>" << htmlEscape(d.detail) << "</p>";
        if (const auto lines = changeLines(d); !lines.empty()) {
            html << "<ul class=\"changes\">";
            for (const auto& line : screenful(lines, kChangeLinesInReport)) html << "<li><code>" << htmlEscape(line) << "</code></li>";
            html << "</ul>";
        }
        if (!d.referenceNodes.empty() || !d.actualNodes.empty()) {
            html << "<p>The whole node lists:";
            if (!d.referenceNodes.empty()) html << " <a href=\"" << htmlEscape(urlPath(d.referenceNodes)) << "\">reference</a>";
            if (!d.actualNodes.empty()) html << " <a href=\"" << htmlEscape(urlPath(d.actualNodes)) << "\">now</a>";
            html << "</p>";
        }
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

// Whether a file begins with PNG's signature.
bool startsAsPNG(const fs::path& path) {
    static constexpr char kSignature[] = "\x89PNG\r\n\x1a\n";
    std::ifstream file(path, std::ios::binary);
    char start[8] = {};
    return file.read(start, sizeof start) && std::equal(start, start + sizeof start, kSignature);
}

// `from` copied to `to` whole, or the reason.
Result<void> copyWhole(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    if (!fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec)) return failure("cannot copy " + from.string() + " to " + to.string() + ": " + ec.message());
    return {};
}

// A node list copied into the report when it is a file of its own of a node list's size: a link
// there could lead to any file, which the report would then publish.
bool copyNodeList(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(from, ec)) || fs::file_size(from, ec) > kLargestNodeList || ec) return false;
    return bool(copyWhole(from, to));
}

constexpr const char* kSuffixes[] = {".png", ".json", kElementsSuffix};

// The folder beside the references that a record stages its copies in: a name no user picks, and
// the tool's marker inside.
constexpr const char* kStagingPrefix = ".quorvel-recording-";

// Removes what a record killed half-way left beside the references: its staging folders, each
// known by its name and its marker; never anything else, never through a link. Called under the
// references' lock, so no live record's copies go.
void removeLeftCopies(const fs::path& folder) {
    std::error_code ec;
    std::vector<fs::path> left;
    for (auto entry = fs::directory_iterator(folder, ec); !ec && entry != fs::directory_iterator(); entry.increment(ec))
        if (entry->path().filename().string().starts_with(kStagingPrefix)) left.push_back(entry->path());
    for (const auto& path : left) removeOwnedFolder(path.string());
}

// Why references drawn now cannot join those `manifest` lists in `folder`: the settings or the
// drawing environment they were drawn with differ, each difference said; none when they are alike.
std::optional<std::string> drawnOtherwise(const SnapshotManifest& manifest, const nlohmann::json& settings, const std::string& os, const fs::path& folder) {
    std::string clauses;
    for (const auto& clause : environmentDifferences(manifest, drawingEnvironment(), settings, os, false))
        clauses += (clauses.empty() ? "" : "; ") + clause;
    if (clauses.empty()) return std::nullopt;
    return "the references kept in " + folder.string() + " were drawn otherwise (" + clauses + ")";
}

// A temporary folder of the tool's own, removed when the run ends however it ends.
struct ScratchFolder {
    std::string path;
    ~ScratchFolder() {
        if (!path.empty()) removeOwnedFolder(path);
    }
};

// Puts the files of `names`, drawn in `drawn`, in place among the references in `into`. Every file is
// first copied into a staging folder beside the references (a full disk fails here, with the references as they were); then each
// is renamed over the old one. A surface drawn with no picture loses its old one.
Result<void> installDrawn(const fs::path& drawn, const fs::path& into, const std::vector<std::string>& names) {
    const ScratchFolder staging{TRY(makeOwnedFolderIn(into.string(), kStagingPrefix))};
    std::vector<std::pair<fs::path, fs::path>> staged;  // (copy beside its place, its place)
    std::error_code ec;
    for (const auto& name : names) {
        if (!isSnapshotName(name)) continue;
        for (const char* suffix : kSuffixes) {
            const fs::path from = drawn / (name + suffix), to = into / (name + suffix);
            if (!fs::exists(fs::symlink_status(from, ec))) continue;
            const fs::path copy = fs::path(staging.path) / (name + suffix);
            TRY(copyWhole(from, copy));
            staged.emplace_back(copy, to);
        }
    }
    // A link in a reference's place is replaced by the new file, never written through: it could
    // lead to any file outside the references.
    for (const auto& [copy, to] : staged) {
        fs::create_directories(to.parent_path(), ec);
        fs::rename(copy, to, ec);
        if (ec) return failure("cannot put " + to.string() + " in place: " + ec.message());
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

}  // namespace

std::optional<std::string> whyNotAReportFolder(const fs::path& references, const fs::path& report) {
    const auto refs = comparablePath(references), into = comparablePath(report);
    if (isInside(refs.string(), into.string()))
        return "the report folder " + report.string() + " is, or holds, the references in " + references.string() + "; name another with --report";
    if (auto why = whyNotOwnable(into.string())) return "the report folder " + report.string() + ": " + *why;
    return std::nullopt;
}

fs::path reportFolder(const SnapshotOptions& options) { return options.report.empty() ? fs::path(options.folder) / "report" : fs::path(options.report); }

namespace {

// The screens and the Home Screen appearances that `drawn` were drawn on, in the order first met.
std::pair<std::vector<std::string>, std::vector<std::string>> screensAndAppearancesOf(const std::vector<std::pair<Snapshot, std::string>>& drawn,
                                                                                      const std::vector<std::string>& appearances) {
    std::vector<std::string> screens, drewAppearances;
    const auto add = [](std::vector<std::string>& list, const std::string& item) {
        if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
    };
    for (const auto& [s, unused] : drawn) {
        add(screens, s.screen);
        for (const auto& appearance : appearances)
            if (s.variant.ends_with("_" + appearance)) add(drewAppearances, appearance);
    }
    return {screens, drewAppearances};
}

// The manifest of a record that is the whole set, or the first in its folder: it lists what was
// drawn, and no more. Narrowed by --only, the set holds those surfaces alone, and verify draws no
// other. The fields it does not set are kept from the manifest before.
SnapshotManifest recordedSet(const std::optional<SnapshotManifest>& before, const std::vector<std::pair<Snapshot, std::string>>& drawn,
                             const SnapshotOptions& options) {
    SnapshotManifest manifest;
    if (before) manifest.otherFields = before->otherFields;
    for (const auto& [s, unused] : drawn) manifest.surfaces.push_back(s.name);
    const auto& appearances = options.appearances.empty() ? kAppearances : options.appearances;
    std::tie(manifest.screens, manifest.appearances) = screensAndAppearancesOf(drawn, appearances);
    if (options.selection.only.empty()) {
        manifest.screens = options.screens.empty() ? kDefaultScreens : options.screens;
        manifest.appearances = appearances;
    }
    manifest.partial = !options.selection.only.empty();
    return manifest;
}

// A narrowed record merged into the set before: it replaces what it drew and keeps the rest, every
// field of the manifest too. The screens and appearances it lists grow only by what this record
// drew: a record narrowed by --only lists the others as they were, or verify would miss them all.
SnapshotManifest mergedSet(SnapshotManifest manifest, const std::vector<std::pair<Snapshot, std::string>>& drawn,
                           const std::vector<std::string>& appearances) {
    const auto add = [](std::vector<std::string>& list, const std::string& item) {
        if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
    };
    for (const auto& [s, unused] : drawn) add(manifest.surfaces, s.name);
    const auto [drewScreens, drewAppearances] = screensAndAppearancesOf(drawn, appearances);
    for (const auto& screen : drewScreens) add(manifest.screens, screen);
    for (const auto& appearance : drewAppearances) add(manifest.appearances, appearance);
    return manifest;
}

}  // namespace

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
        return failure("recorded nothing: " + std::to_string(failures) + " of " + counted(long(drawn.size()), "surface") + " could not be drawn (" + failed +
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
            if (auto why = drawnOtherwise(**current, recordedSettings, tool.context.osVersion, folder))
                return failure("recorded nothing: " + *why + "; record them all (without --only, --shard, --screens or --appearances)");
    }
    removeLeftCopies(folder);
    TRY(installDrawn(drawing.path, folder, names));

    SnapshotManifest manifest = everything || !*current ? recordedSet(*current, drawn, options) : mergedSet(**current, drawn, appearances);
    manifest.os = tool.context.osVersion;
    manifest.settings = recordedSettings;
    manifest.toolVersion = snapshotToolVersion();
    manifest.environment = drawingEnvironment();
    for (const auto& name : names)
        if (const auto run = memory.find(name); run != memory.end()) manifest.noteMemory(name, run->second);
    if (*current && everything) {
        // This record is the whole set: a surface no longer drawn does not stay behind as a
        // reference. Only the files the last recording listed go, and their screen folders once empty.
        const std::set<std::string> now(names.begin(), names.end());
        for (const auto& name : (*current)->surfaces)
            if (isSnapshotName(name) && !now.count(name))
                for (const char* suffix : kSuffixes) fs::remove(folder / (name + suffix), ec);
        for (const auto& screen : recordedScreensOf(**current)) fs::remove(folder / screen, ec);  // only when empty
    }
    TRY(writeManifest(folder, manifest));
    tool.print({{"folder", folder.string()}, {"surfaces", names}},
               "recorded " + counted(long(drawn.size()), "surface") + " into " + folder.string() + "\n");
    return {};
}

namespace {

// The set verify draws again: its manifest, and the screens and appearances to draw it on.
struct RecordedSet {
    SnapshotManifest manifest;
    std::vector<std::string> screens, appearances;
};

Result<RecordedSet> readRecordedSet(const SnapshotOptions& options) {
    const fs::path folder = options.folder;
    const auto read = readManifest(folder);
    const std::string recordAgain = "; record them with: quorvel snapshot record " + folder.string();
    if (!read) return failure("no snapshots in " + folder.string() + " (" + kManifestFile + " is damaged: " + read.error().localizedDescription + ")" + recordAgain);
    if (!*read) return failure("no snapshots in " + folder.string() + " (" + kManifestFile + " is missing)" + recordAgain);
    RecordedSet set{**read, {}, {}};
    const auto& manifest = set.manifest;
    set.screens = !options.screens.empty() ? options.screens : !manifest.screens.empty() ? manifest.screens : kDefaultScreens;
    set.appearances = !options.appearances.empty() ? options.appearances : !manifest.appearances.empty() ? manifest.appearances : kAppearances;
    if (!manifest.os.empty() && Foundation::OperatingSystemVersion::parse(manifest.os).majorVersion <= 0)
        return failure("the snapshots name a system version that is not one: " + manifest.os.substr(0, 40));
    for (const auto& screen : set.screens)
        if (Foundation::ScreenSize size; !Foundation::ScreenSize::parse(screen, size)) return failure("the snapshots name a screen that is not WxH: " + screen);
    return set;
}

// What differs from the recording's settings, system version and environment, said first (even with
// --quiet): the differences it makes are not regressions. The surfaces are drawn with the recorded
// settings, on the recorded system version.
std::vector<std::string> sayWhatDiffersFromTheRecording(const Tool& tool, const SnapshotManifest& manifest) {
    // Verify draws with the recorded settings, whatever this phone holds: only settings that could
    // not be replayed as recorded are a difference.
    auto environment = environmentDifferences(manifest, drawingEnvironment(), manifest.settings.value_or(nlohmann::json::object()), tool.context.osVersion);
    if (auto why = settingsNotReplayed(manifest)) environment.push_back(*why);
    for (const auto& clause : environment) (tool.context.json ? std::cerr : std::cout) << tool.colour(clause, 33) << std::endl;
    return environment;
}

// Whether --record writes a surface that differs in this way as its new reference.
bool recordsKind(RecordMode mode, const std::string& kind) {
    return mode == RecordMode::all || (mode == RecordMode::failed && (kind == "changed" || kind == "missing")) ||
           (mode == RecordMode::missing && kind == "missing");
}

// Compares each drawn surface with its reference, on the thread that drew it, while it is still in
// memory. Only what a difference needs goes into the report (everything with --report-all); a green
// run is an index. What --record may write is kept beside the other drawn files.
class SurfaceComparison {
public:
    SurfaceComparison(const SnapshotOptions& options, fs::path report, fs::path drawn)
        : m_options(options), m_folder(options.folder), m_report(std::move(report)), m_drawn(std::move(drawn)),
          m_tolerance{options.tolerance, options.perceptualPrecision} {}

    Result<std::optional<Difference>> operator()(const DrawnSnapshot& d) const {
        auto difference = TRY(compareOne(d));
        if (difference) difference->memory = d.memory;
        return difference;
    }

    // The report's diff picture of a surface, removed when a run fails on the way.
    fs::path diffPictureOf(const Snapshot& s) const { return m_report / (s.name + ".diff.png"); }

private:
    Result<std::optional<Difference>> compareOne(const DrawnSnapshot& d) const {
        const auto& s = d.snapshot;
        if (!d.failure.empty()) return std::optional<Difference>({s.name, "failed", "not drawn: " + d.failure});
        const fs::path reference = m_folder / (s.name + ".png");
        std::error_code ec;
        fs::create_directories((m_report / s.name).parent_path(), ec);  // without it the diff picture fails, and says so in the detail
        if (!fs::exists(reference, ec)) {
            // Said alike for every surface, so that the missing ones read as one line.
            Difference missing{s.name, "missing", "no reference picture"};
            // Records what is missing and nothing else: a full record would redraw every reference.
            missing.hint = "record it with: quorvel snapshot verify " + m_folder.string() + " --record missing";
            missing.actual = TRY(keepActual(d, false, true, records("missing")));
            return std::optional(missing);
        }
        if (!fs::is_regular_file(reference, ec)) {
            Difference odd{s.name, "changed", "the reference " + reference.string() + " is not a regular file"};
            odd.actual = TRY(keepActual(d, false, true, records("changed")));
            return std::optional(odd);
        }
        return std::optional(TRY(compareWithReference(d)));
    }

    bool records(const std::string& kind) const { return recordsKind(m_options.record, kind); }

    Result<Difference> compareWithReference(const DrawnSnapshot& d) const {
        const auto& s = d.snapshot;
        const fs::path reference = m_folder / (s.name + ".png");
        std::error_code ec;
        Difference difference{s.name, "changed", ""};
        difference.nodes = nodeListChanges(readNodeList(m_folder / (s.name + ".json")), d.described);
        difference.elements = elementsChanges(readElementsFile(m_folder / (s.name + kElementsSuffix)), readElementsFile(m_drawn / (s.name + kElementsSuffix)));
        const std::string diffPicture = s.name + ".diff.png";
        auto compared = d.pixels.argb.empty() ? Result<PictureComparison>(failure("nothing was drawn of it"))
                                              : comparePictureWith(reference.string(), d.pixels, m_tolerance, (m_report / diffPicture).string());
        const bool pictureMatches = compared && compared->matchesWithin(m_options.precision);
        if (pictureMatches && compared->diffWritten) fs::remove(m_report / diffPicture, ec);  // within the precision: nothing to show
        const bool differs = !pictureMatches || !difference.nodes.empty() || !difference.elements.empty();
        const bool identical = compared && compared->sameSize() && compared->largestDifference == 0;
        if (differs || m_options.reportAll) {
            difference.actual = TRY(keepActual(d, identical, true, differs ? records("changed") : m_options.record == RecordMode::all));
            difference.reference = TRY(keepReference(s));
            if (!difference.nodes.empty()) {
                // The lines name the changes; the whole lists are beside the pictures.
                difference.referenceNodes = "reference/" + s.name + ".json", difference.actualNodes = "actual/" + s.name + ".json";
                if (!copyNodeList(m_folder / (s.name + ".json"), m_report / difference.referenceNodes)) difference.referenceNodes.clear();
                if (!copyNodeList(m_drawn / (s.name + ".json"), m_report / difference.actualNodes)) difference.actualNodes.clear();
            }
        } else {
            TRY(keepActual(d, identical, false, m_options.record == RecordMode::all));
        }
        if (!compared) {
            difference.detail = compared.error().localizedDescription;
        } else if (!pictureMatches) {
            difference.pixels = compared->differingPixels;
            difference.largestDifference = compared->largestDifference;
            if (compared->diffWritten) difference.diff = diffPicture;
            difference.pixelsOnly = compared->sameSize();
            difference.detail = compared->sameSize()
                                    ? counted(difference.pixels, "pixel") + " " + wordFor(difference.pixels, "differs", "differ") + " (largest difference " + std::to_string(difference.largestDifference) + ")"
                                    : "picture size " + std::to_string(compared->referenceWidth) + "x" + std::to_string(compared->referenceHeight) + " -> " +
                                          std::to_string(compared->actualWidth) + "x" + std::to_string(compared->actualHeight) + " pixels";
        } else if (!differs) {
            difference.kind = "matches";
        } else {
            difference.detail = "the picture matches";
        }
        return difference;
    }

    // The picture drawn, into the report and beside the other drawn files (for --record); when not
    // one channel of it moved, the reference's own file is that picture.
    Result<std::string> keepActual(const DrawnSnapshot& d, bool sameAsReference, bool inReport, bool forRecord) const {
        if (d.pixels.argb.empty() || (!inReport && !forRecord)) return std::string();
        const std::string actualPicture = "actual/" + d.snapshot.name + ".png";
        const fs::path reference = m_folder / (d.snapshot.name + ".png");
        const fs::path target = inReport ? m_report / actualPicture : m_drawn / (d.snapshot.name + ".png");
        std::error_code copied;  // a copy that fails is no loss: the picture is encoded instead
        fs::create_directories(target.parent_path(), copied);
        if (!(sameAsReference && fs::copy_file(reference, target, fs::copy_options::overwrite_existing, copied))) TRY(writePixelsPNG(d.pixels, target.string()));
        if (inReport && forRecord) TRY(copyWhole(target, m_drawn / (d.snapshot.name + ".png")));
        return inReport ? actualPicture : std::string();
    }

    // The reference's picture, into the report; none when the file is no PNG (a large-file
    // storage pointer, not fetched): the report shows it missing, never as a broken picture.
    Result<std::string> keepReference(const Snapshot& s) const {
        const std::string referencePicture = "reference/" + s.name + ".png";
        if (!startsAsPNG(m_folder / (s.name + ".png"))) return std::string();
        TRY(copyWhole(m_folder / (s.name + ".png"), m_report / referencePicture));
        return referencePicture;
    }

    const SnapshotOptions& m_options;
    const fs::path m_folder, m_report, m_drawn;
    const Tolerance m_tolerance;
};

using ComparedSurfaces = std::vector<std::pair<Snapshot, std::optional<Difference>>>;

// What the comparison found: the differences, in the order drawn, then the surfaces recorded but no
// longer drawn ("gone"); the matching ones the report shows (--report-all); every name drawn.
struct Findings {
    std::vector<Difference> differences;
    std::vector<ReportedSurface> matching;
    std::set<std::string> drawnNames;
    size_t drawnCount = 0;

    // The surfaces told of: those drawn, and those recorded but no longer drawn.
    size_t toldOf() const {
        return drawnCount + size_t(std::count_if(differences.begin(), differences.end(), [](const Difference& d) { return d.kind == "gone"; }));
    }
};

Result<Findings> collectFindings(const ComparedSurfaces& results, const SnapshotRun& run, const SnapshotManifest& manifest, const SnapshotOptions& options) {
    Findings findings;
    findings.drawnCount = results.size();
    for (const auto& [s, difference] : results) {
        findings.drawnNames.insert(s.name);
        if (!difference) continue;
        if (difference->kind != "matches") findings.differences.push_back(*difference);
        else if (options.reportAll) findings.matching.push_back({s.name, difference->reference, difference->actual});
    }
    // A recorded surface that is no longer drawn is "gone" when the run covers it: narrowed by
    // screens or appearances, what was left out is not gone; with --only, the patterns choose, and
    // the shards deal the gone ones among themselves as they deal the drawn ones.
    if (options.screens.empty() && options.appearances.empty()) {
        const std::set<std::string> every(run.everyName().begin(), run.everyName().end());
        std::vector<std::string> gone;
        for (const auto& name : manifest.surfaces)
            if (!every.count(name) && !findings.drawnNames.count(name) && options.selection.matchesOnly(name)) gone.push_back(name);
        SurfaceSelection shardOnly;
        shardOnly.shard = options.selection.shard;
        for (const auto& name : TRY(shardOnly.select(gone))) findings.differences.push_back({name, "gone", "recorded, but no longer drawn"});
    }
    return findings;
}

// The surfaces --record writes as the new references, and so no longer fail the run.
std::vector<std::string> surfacesToRecord(const Findings& findings, const ComparedSurfaces& results, RecordMode mode) {
    std::vector<std::string> recorded;
    // A surface that was not drawn has nothing to record: its reference stays, and it still fails.
    for (const auto& d : findings.differences)
        if (recordsKind(mode, d.kind) && d.kind != "gone" && d.kind != "failed") recorded.push_back(d.name);
    if (mode == RecordMode::all)
        for (const auto& [s, difference] : results)
            if (difference && difference->kind == "matches") recorded.push_back(s.name);
    return recorded;
}

// Puts `recorded`, drawn in `drawn`, among the references and in their manifest.
Result<void> recordVerified(const RecordedSet& set, const fs::path& folder, const fs::path& drawn, const std::vector<std::string>& recorded,
                            const Findings& findings, const ComparedSurfaces& results) {
    if (recorded.empty()) return {};
    const auto held = TRY(lockReferences(folder));
    // Read again under the lock: another run may have recorded into the folder meanwhile.
    const auto current = TRY(readManifest(folder));
    SnapshotManifest updated = current ? *current : set.manifest;
    for (const auto& name : recorded)
        if (std::find(updated.surfaces.begin(), updated.surfaces.end(), name) == updated.surfaces.end()) updated.surfaces.push_back(name);
    // A surface recorded on a screen or in an appearance the manifest does not list yet (verify
    // --screens): listed too, or the next verify would not draw it and call it gone.
    const std::set<std::string> recordedSet(recorded.begin(), recorded.end());
    const auto add = [](std::vector<std::string>& list, const std::string& item) {
        if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
    };
    for (const auto& [s, difference] : results) {
        if (!recordedSet.count(s.name)) continue;
        if (difference && difference->memory) updated.noteMemory(s.name, *difference->memory);
        add(updated.screens, s.screen);
        for (const auto& appearance : set.appearances)
            if (s.variant.ends_with("_" + appearance)) add(updated.appearances, appearance);
    }
    // When every listed surface was drawn here and each now matches or was recorded, the whole
    // set holds on this machine: the manifest says so, and the next verify no longer warns.
    const bool coversAll =
        std::all_of(updated.surfaces.begin(), updated.surfaces.end(), [&](const auto& name) { return findings.drawnNames.count(name) > 0; }) &&
        std::all_of(findings.differences.begin(), findings.differences.end(), [&](const auto& d) { return recordedSet.count(d.name) > 0; });
    if (coversAll) {
        updated.environment = drawingEnvironment();
        updated.toolVersion = snapshotToolVersion();
    } else {
        // The references kept were drawn in the manifest's environment: new ones drawn in
        // another cannot join them under it (the settings are the recorded ones, drawn with).
        if (auto why = drawnOtherwise(updated, updated.settings.value_or(currentSettings()), updated.os, folder))
            return failure(*why + "; record them all (--record all, without --only or --shard)");
    }
    TRY(installDrawn(drawn, folder, recorded));
    return writeManifest(folder, updated);
}

// The folders the comparison made in the report for pictures it did not keep: the report holds what
// it shows, and a green run the index alone.
void removeEmptyReportFolders(const fs::path& report, const std::vector<std::string>& screens) {
    std::error_code ec;  // a folder with a picture in it stays
    for (const auto& screen : screens)
        for (const fs::path& folder : {report / screen, report / "actual" / screen, report / "reference" / screen}) fs::remove(folder, ec);
    for (const char* folder : {"actual", "reference"}) fs::remove(report / folder, ec);
}

// The JUnit file: a case per surface told of, failing unless it was recorded.
Result<void> writeVerifyJUnit(const std::string& path, const Findings& findings, const ComparedSurfaces& results, const std::set<std::string>& recordedNames,
                              const fs::path& shownReport) {
    std::vector<JUnitCase> cases;
    std::map<std::string, const Difference*> byName;
    for (const auto& d : findings.differences) byName[d.name] = &d;
    const auto caseOf = [&](const std::string& name, std::chrono::duration<double> took) {
        const auto slash = name.find('/');
        JUnitCase c{slash == std::string::npos ? std::string("snapshots") : name.substr(0, slash), slash == std::string::npos ? name : name.substr(slash + 1),
                    std::nullopt, "", std::nullopt, took.count()};
        if (auto found = byName.find(name); found != byName.end() && !recordedNames.count(name)) {
            const Difference& d = *found->second;
            // The message is what the terminal says of it; the text adds every line and the files.
            const std::string headline = d.kind + ": " + differenceHeadline(d, false);
            c.failure = headline;
            for (const auto& line : screenful(changeLines(d), kChangeLinesShown)) *c.failure += "\n  " + line;
            c.failureText = headline + "\n";
            for (const auto& line : changeLines(d)) c.failureText += "  " + line + "\n";
            for (const auto& [what, file] : {std::pair{"reference", d.reference}, std::pair{"now", d.actual}, std::pair{"difference", d.diff},
                                             std::pair{"reference node list", d.referenceNodes}, std::pair{"node list now", d.actualNodes}})
                if (!file.empty()) c.failureText += std::string(what) + ": " + file + " (in the report, " + shownReport.string() + ")\n";
        }
        return c;
    };
    for (const auto& [s, difference] : results) cases.push_back(caseOf(s.name, difference ? difference->took : std::chrono::duration<double>{}));
    for (const auto& d : findings.differences)
        if (d.kind == "gone") cases.push_back(caseOf(d.name, {}));
    return writeJUnit(path, "quorvel snapshot verify", cases);
}

// Prints the differences, one line per change (the same change on several surfaces names them all
// on that line), and the summary; sets the exit status.
void printVerdict(Tool& tool, const Findings& findings, const std::vector<std::string>& recorded, const fs::path& folder, const fs::path& shownReport,
                  const std::vector<std::string>& environment) {
    const std::set<std::string> recordedNames(recorded.begin(), recorded.end());
    const std::string index = (shownReport / "index.html").string();
    std::vector<std::pair<std::string, std::vector<const Difference*>>> groups;
    for (const auto& d : findings.differences) {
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
        text << tool.colour(first.kind, colour) << "  " << first.name << ": " << differenceHeadline(first, wasRecorded);
        if (members.size() > 1) {
            text << " (the same on " << members.size() - 1 << " more:";
            for (size_t i = 1; i < members.size(); ++i) text << (i > 1 ? "," : "") << " " << members[i]->name;
            text << ")";
        }
        if (wasRecorded) text << "; recorded as the new reference";
        text << "\n";
        for (const auto& line : screenful(changeLines(first), kChangeLinesShown)) text << "    " << line << "\n";
    }
    for (const auto& d : findings.differences)
        list.push_back({{"name", d.name}, {"kind", d.kind}, {"detail", d.detail}, {"pixels", d.pixels}, {"largestDifference", d.largestDifference},
                        {"nodes", d.nodes.empty() ? nlohmann::json() : nlohmann::json(d.nodes)},
                        {"elements", d.elements.empty() ? nlohmann::json() : nlohmann::json(d.elements)},
                        {"hint", d.hint.empty() || recordedNames.count(d.name) ? nlohmann::json() : nlohmann::json(d.hint)},
                        {"diff", d.diff.empty() ? nlohmann::json() : nlohmann::json((shownReport / d.diff).string())},
                        {"recorded", recordedNames.count(d.name) > 0}});
    if (findings.differences.empty()) text << tool.colour(findings.drawnCount == 1 ? std::string("the 1 surface matches") : "all " + counted(long(findings.drawnCount), "surface") + " match", 32) << "\n";
    else if (failing == 0) text << "recorded " << counted(long(recorded.size()), "surface") << " into " << folder.string() << "; report: " << index << "\n";
    else text << failing << " of " << counted(long(findings.toldOf()), "surface") << " " << wordFor(long(failing), "differs", "differ") << "; report: " << index << "\n";
    tool.print({{"surfaces", findings.drawnCount}, {"differences", list}, {"report", index}, {"recorded", recorded}, {"environment", environment}}, text.str());
    tool.exitStatus = failing == 0 ? 0 : 1;
}

}  // namespace

Result<void> verifySnapshots(Tool& tool, const SnapshotOptions& options) {
    const fs::path folder = options.folder;
    const RecordedSet set = TRY(readRecordedSet(options));
    // A record killed half-way left copies beside the references; a folder that cannot be locked
    // (read-only, as a CI artifact) is only read.
    if (const auto held = lockReferences(folder)) removeLeftCopies(folder);
    const auto environment = sayWhatDiffersFromTheRecording(tool, set.manifest);
    if (!set.manifest.os.empty()) tool.context.osVersion = set.manifest.os;

    // The report folder is resolved once: the folder checked is the folder written.
    const fs::path shownReport = reportFolder(options);
    const fs::path report = comparablePath(shownReport);
    if (auto why = whyNotAReportFolder(folder, report)) return failure(*why);
    TRY(prepareOwnedFolder(report.string()));
    ScratchFolder drawing{TRY(makeTemporaryFolder("quorvel-verify"))};
    const fs::path drawn = drawing.path;
    for (const auto& line : surfacesLeftOut(tool)) tool.note(line);

    // Drawn with the recorded settings (a manifest from before they were kept: the user's own).
    // A run that fails on the way leaves no diff picture: a report is made only of a finished comparison.
    // (A diff picture that cannot be removed is left; the failure returned is the one to tell.)
    SurfaceSelection selection = options.selection;
    if (set.manifest.partial) selection.within = set.manifest.surfaces;
    const auto run = TRY(SnapshotRun::make(tool, drawn.string(), set.screens, set.appearances, set.manifest.settings.value_or(currentSettings()), selection));
    const SurfaceComparison compare(options, report, drawn);
    std::error_code ec;
    // Each surface's time is its drawing and its comparison, as the JUnit file reports it.
    const auto timedCompare = [&compare](const DrawnSnapshot& d) -> Result<std::optional<Difference>> {
        const auto started = std::chrono::steady_clock::now();
        auto compared = compare(d);
        if (compared && *compared) (*compared)->took = d.took + (std::chrono::steady_clock::now() - started);
        return compared;
    };
    const auto results = TRY(run.draw<std::optional<Difference>>(timedCompare, [&](const Snapshot& s) { fs::remove(compare.diffPictureOf(s), ec); }));
    tool.endProgress();
    const Findings findings = TRY(collectFindings(results, run, set.manifest, options));

    // When they cannot be recorded, the report and the JUnit file are still written (nothing in them
    // recorded), then the reason.
    std::vector<std::string> recorded = surfacesToRecord(findings, results, options.record);
    const auto installed = recordVerified(set, folder, drawn, recorded, findings, results);
    if (!installed) recorded.clear();

    removeEmptyReportFolders(report, set.screens);
    TRY(writeReport(report, findings.differences, findings.matching, findings.toldOf(), toleranceText(options)));
    if (!options.junit.empty()) TRY(writeVerifyJUnit(options.junit, findings, results, {recorded.begin(), recorded.end()}, shownReport));
    const std::string index = (shownReport / "index.html").string();
    if (!installed) return failure("cannot record into " + folder.string() + ": " + installed.error().localizedDescription + "; report: " + index);
    printVerdict(tool, findings, recorded, folder, shownReport, environment);
    return {};
}

}  // namespace device
