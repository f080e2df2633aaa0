#!/usr/bin/env python3
"""Plants one-line faults, one at a time, into a scratch copy of the tree and runs the plain suite
against each: a fault some test fails for is caught, one the whole suite passes is missed. Run by
hand, not in CI; it takes a build and up to a suite run per fault.

    scripts/plant-faults.py                  # every fault, table on stdout and in WORK/results.txt
    scripts/plant-faults.py --list           # the faults, and whether each still applies
    scripts/plant-faults.py --only NAME ...  # just these
    scripts/plant-faults.py --source DIR     # plant into a copy of another tree (say an older commit's)

The copy (WORK/tree) is made once and brought up to date on later runs, so builds are incremental
(WORK/tree/build, through ccache when it is installed). Each fault's old text must occur exactly once in
its file: one that no longer does is reported "stale", never skipped unseen. A file that moved is
found again by its name. The cheap tests run first and a run stops at the first failure (one is all
"caught" needs; --keep-going runs the whole suite and names every test that fails). A test that
fails for a fault is run again on the clean tree once: one that fails there too catches nothing.
"""

import argparse
import dataclasses
import os
import re
import shutil
import subprocess
import sys
import time
from pathlib import Path


@dataclasses.dataclass(frozen=True)
class Fault:
    name: str
    file: str
    old: str
    new: str


# Old text is quoted with enough around it to occur once; the change itself is one line.
FAULTS = [
    # Codecs
    Fault("base64-last-byte-not-padded", "platform/Foundation/Base64.cpp",
          "if (left > 1) to[2] = kAlphabet[v >> 6 & 63];", "to[2] = kAlphabet[v >> 6 & 63];"),
    Fault("base64-lone-sextet-accepted", "platform/Foundation/Base64.cpp",
          "if (symbols % 4 == 1 || padding > 2", "if (padding > 2"),
    Fault("bplist-dictionary-values-unbounded", "platform/Foundation/BinaryPropertyList.cpp",
          "uint64_t(m_refSize) * (type == kDictionary ? 2 : 1)", "uint64_t(m_refSize)"),
    Fault("settings-printer-backslash-unescaped", "device/kit/PlistJSON.cpp",
          "if (byte >= 0x20 && byte != '\"' && byte != '\\\\') continue;", "if (byte >= 0x20 && byte != '\"') continue;"),
    # The launcher and the memory limit
    Fault("launcher-output-limit-off-by-one", "platform/Foundation/Process.cpp",
          "outcome.output.size() + *got > options.outputLimit", "outcome.output.size() + *got >= options.outputLimit"),
    Fault("launcher-last-output-not-drained", "platform/Foundation/Process.cpp",
          "while (!killedFor && readEnd.valid() && timeLeft()", "while (killedFor && readEnd.valid() && timeLeft()"),
    Fault("memory-limit-judges-past-peak", "platform/Foundation/Process.cpp",
          "if (limit && (*footprint)->now > *limit)", "if (limit && (*footprint)->peakSoFar > *limit)"),
    Fault("memory-mebibytes-truncated", "device/phone/ExtensionMemory.cpp",
          "return std::round(double(bytes) / double(1 << 20) * 10) / 10;", "return std::floor(double(bytes) / double(1 << 20) * 10) / 10;"),
    # The server's policy
    Fault("server-origin-checked-for-writes-only", "device/serve/RequestPolicy.cpp",
          "route.audience == RouteAudience::ownPageOnly || isWrite", "route.audience == RouteAudience::ownPageOnly && isWrite"),
    Fault("server-host-port-unchecked", "device/serve/RequestPolicy.cpp",
          "(rest[0] != ':' || !isPort(rest.substr(1)))", "(rest[0] != ':')"),
    Fault("server-query-nul-accepted", "device/serve/HttpMessage.cpp",
          "if (c == '\\0' || (isPath &&", "if (false || (isPath &&"),
    # The picture comparison and the colour maths
    Fault("picture-opacity-ignored", "device/drawing/PictureCompare.cpp",
          "for (int shift : {0, 8, 16, 24}) largest", "for (int shift : {0, 8, 16}) largest"),
    Fault("picture-tolerance-inclusive", "device/drawing/PictureCompare.cpp",
          "if (difference > tolerance.channel && !looksTheSame", "if (difference >= tolerance.channel && !looksTheSame"),
    Fault("colour-mean-hue-flipped", "device/drawing/ColourDifference.cpp",
          "meanH = h1p + h2p < 360 ?", "meanH = h1p + h2p >= 360 ?"),
    Fault("colour-hue-left-negative", "device/drawing/ColourDifference.cpp",
          "return h < 0 ? h + 360 : h;", "return h;"),
    # The owned folders
    Fault("owned-folder-removed-without-marker", "device/kit/OwnedFolder.cpp",
          "if (!folder || !carriesMarker(*folder)) return;", "if (!folder) return;"),
    Fault("owned-temporary-folder-unmarked", "device/kit/OwnedFolder.cpp",
          "const auto folder = TRY(System::Directory::open(made));\n    TRY(mark(folder));",
          "const auto folder = TRY(System::Directory::open(made));\n    (void)folder;"),
    # The audit
    Fault("audit-large-text-edge", "device/audit/AuditChecks.cpp",
          "return font.size >= kLargeTextSize ||", "return font.size > kLargeTextSize ||"),
    # The snapshot lock
    Fault("snapshot-record-lock-dropped-at-once", "device/snapshot/SnapshotSuite.cpp",
          "const auto held = TRY(lockReferences(folder));\n    const auto current = readManifest(folder);",
          "[[maybe_unused]] const int held = TRY(lockReferences(folder)).get();\n    const auto current = readManifest(folder);"),
    # The schedule
    Fault("schedule-budget-off-by-one", "device/phone/ReloadSchedule.cpp",
          "if (size >= std::size_t(m_perDay))", "if (size > std::size_t(m_perDay))"),
    Fault("schedule-window-keeps-its-edge", "device/phone/ReloadSchedule.cpp",
          "m_budgeted.front() <= later(reload.at, -kWindow)", "m_budgeted.front() < later(reload.at, -kWindow)"),
    Fault("schedule-second-request-moves-the-first", "device/phone/ReloadSchedule.cpp",
          "if (!m_pending) m_pending = now;", "m_pending = now;"),
    # The protocol reader
    Fault("protocol-script-trailing-comma-accepted", "platform/ExtensionKit/Protocol.cpp",
          "text.empty() || text.back() != ','", "text.empty() || text.back() == ','"),
    # The deliverables
    Fault("widget-six-labels-lose-one", "widget/Quorvel_WidgetEntryView.cpp",
          "if (devices.size() == 5) devices.pop_back();", "if (devices.size() >= 5) devices.pop_back();"),
    Fault("widget-small-shows-position-two", "widget/Quorvel_WidgetEntryView.cpp",
          "row({lens(3), frontCameraButton(kSmallSide)})", "row({lens(2), frontCameraButton(kSmallSide)})"),
    Fault("widget-device-list-skips-non-text", "widget/DeviceList.cpp",
          "if (!text) return fallback;", "if (!text) continue;"),
    Fault("share-inbox-removes-fresh-entries", "share/SharedPhotoInbox.cpp",
          "if (*modified < now.addingTimeInterval(-limit))", "if (*modified > now.addingTimeInterval(-limit))"),
    Fault("share-imported-copy-writable-by-others", "share/SharedPhotoInbox.cpp",
          "return (source.st_mode & 0044) | 0600;", "return (source.st_mode & 0066) | 0600;"),
    Fault("locked-second-request-not-held-back", "TessiqLockedExtension/TessiqLockedExtensionViewFinder.cpp",
          "    *isLaunching = true;\n    *showError = false;", "    *isLaunching = false;\n    *showError = false;"),
    Fault("locked-failure-keeps-launching", "TessiqLockedExtension/TessiqLockedExtensionViewFinder.cpp",
          "*showError = true;\n            *isLaunching = false;", "*showError = true;\n            *isLaunching = true;"),
    Fault("intent-opens-a-device-url", "intents/capture/AppCaptureIntent.cpp",
          "Foundation::URL::fromString(kWidgetOpenURL)", "Foundation::URL::fromString(widgetOpenURL(0))"),
    # The platform stand-in
    Fault("dispatch-timer-due-late", "platform/dispatch/DispatchQueue.cpp",
          "timers.begin()->first.first <= time", "timers.begin()->first.first < time"),
]

# Scripted tests that start the tool many times: run after the rest, so a fault the C++ suites
# catch costs seconds.
SLOW_TESTS = ["snapshot_ci", "snapshot_check", "settings_hostile", "cli_check", "tool_files_hostile", "browser_serve_page",
              "accessibility_check", "serve_attacks", "browser_audit_report", "browser_snapshot_report", "layers_check"]

SKIPPED_DIRS = {".git", "node_modules", "__pycache__"}


def log(text):
    print(text, file=sys.stderr, flush=True)


def skipped(name):
    return name in SKIPPED_DIRS or name.startswith("build")


def sync_tree(source: Path, tree: Path):
    """Copies `source` into `tree`, rewriting only files that differ, so the build stays incremental."""
    wanted = set()
    for folder, dirs, files in os.walk(source):
        dirs[:] = [d for d in dirs if not skipped(d)]
        relative = Path(folder).relative_to(source)
        (tree / relative).mkdir(parents=True, exist_ok=True)
        for name in files:
            src, dst = Path(folder) / name, tree / relative / name
            wanted.add(relative / name)
            if src.is_symlink():
                if not dst.is_symlink() or os.readlink(dst) != os.readlink(src):
                    dst.unlink(missing_ok=True)
                    os.symlink(os.readlink(src), dst)
            elif not dst.exists() or dst.is_symlink() or dst.read_bytes() != src.read_bytes():
                dst.unlink(missing_ok=True)
                shutil.copy2(src, dst)
    for folder, dirs, files in os.walk(tree):
        dirs[:] = [d for d in dirs if not skipped(d)]
        relative = Path(folder).relative_to(tree)
        for name in files:
            if relative / name not in wanted:
                (tree / relative / name).unlink()
    modules = source / "tests/browser/node_modules"
    if modules.is_dir() and not (tree / "tests/browser/node_modules").exists():
        os.symlink(modules.resolve(), tree / "tests/browser/node_modules")


def locate(tree: Path, fault: Fault):
    """The fault's file, or the one file of the same name when it moved; None when none or several."""
    path = tree / fault.file
    if path.is_file():
        return path
    found = []
    for folder, dirs, files in os.walk(tree):
        dirs[:] = [d for d in dirs if not skipped(d)]
        if path.name in files:
            found.append(Path(folder) / path.name)
    return found[0] if len(found) == 1 else None


def why_stale(tree: Path, fault: Fault):
    path = locate(tree, fault)
    if path is None:
        return f"no file {fault.file}"
    occurrences = path.read_text().count(fault.old)
    if occurrences != 1:
        return f"old text occurs {occurrences} times in {path.relative_to(tree)}"
    return None


def run(command, cwd=None, timeout=None):
    return subprocess.run(["nice", *command], cwd=cwd, text=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          timeout=timeout, errors="replace")


def configure(tree: Path, build: Path):
    if (build / "build.ninja").exists():
        return
    command = ["cmake", "-S", str(tree), "-B", str(build), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DQUORVEL_WERROR=ON"]
    if shutil.which("ccache"):
        command += ["-DCMAKE_CXX_COMPILER_LAUNCHER=ccache", "-DCMAKE_C_COMPILER_LAUNCHER=ccache"]
    result = run(command)
    if result.returncode != 0:
        sys.exit("plant-faults: cannot configure the scratch build:\n" + result.stdout[-3000:])


def build_error(build: Path, jobs: int):
    """None when the tree builds, else the first error line."""
    result = run(["cmake", "--build", str(build), f"-j{jobs}"])
    if result.returncode == 0:
        return None
    errors = [line for line in result.stdout.splitlines() if "error" in line.lower()]
    return (errors[0] if errors else result.stdout.strip().splitlines()[-1])[:200]


FAILED_LINE = re.compile(r"Test\s+#\d+: (\S+) .*\*\*\*(?:Failed|Timeout|Exception|Not Run)")


def failing_tests(build: Path, args, names=None):
    """The tests that fail, cheap ones first; stops at the first failing group unless --keep-going."""
    common = ["ctest", "-j", str(args.jobs), "--timeout", str(args.test_timeout)]
    if not args.keep_going:
        common.append("--stop-on-failure")
    slow = "^(" + "|".join(SLOW_TESTS) + ")$"
    if names is not None:
        groups = [["-R", "^(" + "|".join(re.escape(n) for n in names) + ")$"]]
    else:
        groups = [["-E", slow], ["-R", slow]]
    failed = []
    for group in groups:
        result = run(common + group, cwd=build)
        failed += FAILED_LINE.findall(result.stdout)
        if result.returncode != 0 and not failed and "No tests were found" not in result.stdout:
            failed.append("(ctest: " + result.stdout.strip().splitlines()[-1][:120] + ")")
        if failed and not args.keep_going:
            break
    return sorted(set(failed))


@dataclasses.dataclass
class Outcome:
    fault: str
    verdict: str  # caught, MISSED, stale, build failure
    detail: str
    seconds: float


def table(outcomes):
    width = max([len(o.fault) for o in outcomes] + [5])
    lines = [f"{'fault':<{width}}  {'verdict':<13}  {'secs':>5}  detail", "-" * (width + 40)]
    lines += [f"{o.fault:<{width}}  {o.verdict:<13}  {o.seconds:5.0f}  {o.detail}" for o in outcomes]
    counts = {v: sum(o.verdict == v for o in outcomes) for v in ("caught", "MISSED", "stale", "build failure")}
    lines.append(f"{counts['caught']} caught, {counts['MISSED']} missed, {counts['stale']} stale, "
                 f"{counts['build failure']} did not build, of {len(outcomes)}")
    return "\n".join(lines) + "\n"


class Planter:
    def __init__(self, args):
        self.args = args
        self.tree = args.work / "tree"
        self.build = self.tree / "build"  # inside the tree, as in a checkout, so ccache finds what it built there
        self.clean_failures = {}  # test -> whether it fails on the clean tree

    def prepare(self):
        log(f"plant-faults: copying {self.args.source} to {self.tree}")
        sync_tree(self.args.source, self.tree)
        configure(self.tree, self.build)
        log("plant-faults: building the clean tree")
        if error := build_error(self.build, self.args.jobs):
            sys.exit("plant-faults: the clean tree does not build: " + error)

    def fails_when_clean(self, tests):
        unknown = [t for t in tests if t not in self.clean_failures and not t.startswith("(")]
        if unknown:
            failed = set(failing_tests(self.build, argparse.Namespace(**{**vars(self.args), "keep_going": True}), unknown))
            self.clean_failures.update({t: t in failed for t in unknown})
        return [t for t in tests if self.clean_failures.get(t)]

    def plant(self, fault: Fault) -> Outcome:
        started = time.monotonic()
        if why := why_stale(self.tree, fault):
            return Outcome(fault.name, "stale", why, 0)
        path = locate(self.tree, fault)
        original = path.read_text()
        path.write_text(original.replace(fault.old, fault.new))
        try:
            if error := build_error(self.build, self.args.jobs):
                return Outcome(fault.name, "build failure", error, time.monotonic() - started)
            failed = failing_tests(self.build, self.args)
        finally:
            path.write_text(original)
        if error := build_error(self.build, self.args.jobs):
            sys.exit("plant-faults: the tree no longer builds once the fault is taken out: " + error)
        spurious = self.fails_when_clean(failed)
        caught = [t for t in failed if t not in spurious]
        seconds = time.monotonic() - started
        note = f" (failing without the fault too: {', '.join(spurious)})" if spurious else ""
        if caught:
            return Outcome(fault.name, "caught", "by " + ", ".join(caught) + note, seconds)
        return Outcome(fault.name, "MISSED", note.strip(), seconds)


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0], formatter_class=argparse.RawDescriptionHelpFormatter)
    repo = Path(__file__).resolve().parent.parent
    parser.add_argument("--only", nargs="+", metavar="NAME", help="plant only these faults")
    parser.add_argument("--list", action="store_true", help="list the faults and whether each applies, plant nothing")
    parser.add_argument("--source", type=Path, default=repo, help="the tree to plant into a copy of (default: this repository)")
    parser.add_argument("--work", type=Path, default=Path(os.environ.get("TMPDIR", "/tmp")) / "quorvel-plant-faults",
                        help="where the copy, its build and the results go (default: $TMPDIR/quorvel-plant-faults)")
    parser.add_argument("--results", type=Path, help="the table, rewritten after every fault (default: WORK/results.txt)")
    parser.add_argument("--keep-going", action="store_true", help="run the whole suite for each fault, naming every test that fails")
    parser.add_argument("--jobs", type=int, default=2, help="build and test jobs (default 2)")
    parser.add_argument("--test-timeout", type=int, default=300, help="seconds a test may take before it counts as failed (default 300)")
    args = parser.parse_args()
    args.source = args.source.resolve()
    args.work = args.work.resolve()
    if not (args.source / "CMakeLists.txt").is_file():
        parser.error(f"--source {args.source}: not a source tree (no CMakeLists.txt)")
    if args.work == args.source or args.source in args.work.parents and not args.work.name.startswith("build"):
        parser.error("--work must be outside the source tree (or a build* folder in it)")
    names = {f.name for f in FAULTS}
    if args.only and (unknown := [n for n in args.only if n not in names]):
        parser.error("no fault named " + ", ".join(unknown) + " (--list shows them)")
    return args


def main():
    args = parse_args()
    faults = [f for f in FAULTS if not args.only or f.name in args.only]
    if args.list:
        for fault in faults:
            why = why_stale(args.source, fault)
            print(f"{fault.name:<45} {fault.file}" + (f"  STALE: {why}" if why else ""))
        return 0
    args.work.mkdir(parents=True, exist_ok=True)
    results = args.results or args.work / "results.txt"
    planter = Planter(args)
    planter.prepare()
    outcomes = []
    for number, fault in enumerate(faults, 1):
        log(f"plant-faults: [{number}/{len(faults)}] {fault.name}")
        outcomes.append(planter.plant(fault))
        log(f"plant-faults:   {outcomes[-1].verdict} {outcomes[-1].detail}")
        results.write_text(table(outcomes))
    print(table(outcomes), end="")
    return 0


if __name__ == "__main__":
    sys.exit(main())
