#!/usr/bin/env python3
"""Snapshots and the audit as CI runs them: --only and shards (from the option and from a test
runner's environment), JUnit files read by junitparser, a report folder that holds everything it
shows, verify --record, a record that replaces exactly what it draws, files that are no picture,
an older system, report and gallery folders reached through a link, and the output's shape.

    snapshot_ci.py QUORVEL_BINARY
"""
import fnmatch
import json
import os
import shutil
import subprocess
import sys
import tempfile

try:
    import junitparser
except ImportError:  # Debian's package, when another Python runs the tests
    sys.path.append("/usr/lib/python3/dist-packages")
    import junitparser

from checks import Checks, Tool, listing, png_size, selected_part, solid_png

quorvel = sys.argv[1]
work = tempfile.mkdtemp(prefix="quorvel-snapshot-ci-")
run = Tool(quorvel, os.path.join(work, "phone"))
env = run.env
references = os.path.join(work, "references")
NARROW = ["--screens", "390x844", "--appearances", "light"]
FINDER = "390x844/view_finder-prompting-en"
SMALL = "390x844/Quorvel_Widget-systemSmall_light-en"
check = Checks()


def manifest(folder):
    with open(os.path.join(folder, "snapshots.json"), encoding="utf-8") as f:
        return json.load(f)


def fresh_copy(name):
    folder = os.path.join(work, name)
    shutil.rmtree(folder, ignore_errors=True)
    shutil.copytree(references, folder)
    return folder


# Every part starts from the same reference set, recorded once and copied for each row that changes it.
recorded = run("snapshot", "record", references, *NARROW)
check("record succeeds", recorded.returncode == 0, recorded.stderr)
ALL = manifest(references)["surfaces"]
# Per language: the small and medium widget on the light Home Screen, the two Lock Screen widgets, a
# placeholder of each of those four, the control, two share overlays and two view finders: 13.
check("26 surfaces recorded", len(ALL) == 26, repr(ALL))
width, height = png_size(os.path.join(references, FINDER + ".png"))


# --only: the names a pattern matches, as fnmatch matches them; a pattern that matches nothing is a
# mistake in the command line.
def only_patterns():
    for pattern in ("390x844/view_finder-*", "*-zh-Hans", "*systemSmall*,*control*"):
        expected = sorted(n for n in ALL if any(fnmatch.fnmatchcase(n, p) for p in pattern.split(",")))
        result = run("--json", "snapshot", "verify", fresh_copy("only"), "--only", pattern)
        drawn = json.loads(result.stdout)["surfaces"] if result.returncode == 0 else None
        check(f"--only {pattern}: exit 0, {len(expected)} surfaces", result.returncode == 0 and drawn == len(expected), f"{result.returncode} {drawn} {result.stderr}")
    result = run("snapshot", "verify", references, "--only", "nothing-*")
    check("--only matching nothing: exit 2, one line naming the pattern", result.returncode == 2 and "nothing-*" in result.stderr
          and result.stderr.count("\n") == 1, result.stderr)
    for pattern in ("", ","):
        result = run("snapshot", "verify", references, "--only", pattern)
        check(f"--only {pattern!r}: exit 2, one line", result.returncode == 2 and "--only" in result.stderr and result.stderr.count("\n") == 1,
              f"{result.returncode} {result.stderr}")


# Shards: the N shards together are the whole set, each surface in exactly one, from the option or
# from a test runner's environment; the status file is touched when asked for.
def shards():
    def shard_names(args, extra_env=None):
        result = run("--json", "snapshot", "record", os.path.join(work, "shard-record"), *NARROW, *args, extra_env=extra_env)
        return json.loads(result.stdout)["surfaces"] if result.returncode == 0 else ["failed: " + result.stderr]


    for n in (1, 2, 4, 5):  # the environment's shards on two and four
        for source, make in (("--shard", lambda k, n: ([f"--shard", f"{k + 1}/{n}"], None)),
                             ("TEST_ variables", lambda k, n: ([], {"TEST_TOTAL_SHARDS": str(n), "TEST_SHARD_INDEX": str(k)})),
                             ("GTEST_ variables", lambda k, n: ([], {"GTEST_TOTAL_SHARDS": str(n), "GTEST_SHARD_INDEX": str(k)}))):
            if n in (1, 5) and source != "--shard":
                continue
            parts = [shard_names(*make(k, n)) for k in range(n)]
            everything = sorted(name for part in parts for name in part)
            check(f"{n} shards by {source}: the whole set, each surface once", everything == sorted(ALL), repr(parts)[:400])
            check(f"{n} shards by {source}: balanced", max(map(len, parts)) - min(map(len, parts)) <= 1, repr([len(p) for p in parts]))
    # Shards recorded at once into one folder: the manifest lists every surface, none lost to another's write.
    parallel = os.path.join(work, "parallel")
    shards = [subprocess.Popen([quorvel, "snapshot", "record", parallel, *NARROW, "--shard", f"{k + 1}/4"], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True) for k in range(4)]
    errors = [shard.communicate(timeout=600)[1] for shard in shards]
    check("4 shards recorded at once: each exits 0", [shard.returncode for shard in shards] == [0] * 4, repr(errors)[:300])
    check("4 shards recorded at once: the manifest lists every surface", sorted(manifest(parallel)["surfaces"]) == sorted(ALL),
          repr(sorted(set(ALL) - set(manifest(parallel)["surfaces"])))[:300])
    status = os.path.join(work, "shard-status")
    shard_names([], {"TEST_TOTAL_SHARDS": "2", "TEST_SHARD_INDEX": "1", "TEST_SHARD_STATUS_FILE": status})
    check("TEST_SHARD_STATUS_FILE is touched", os.path.exists(status))
    # A run that fails still says it honours the shards.
    failing_status = os.path.join(work, "failing-shard-status")
    missing_one = fresh_copy("shard-failing")
    os.remove(os.path.join(missing_one, FINDER + ".png"))
    result = run("snapshot", "verify", missing_one, extra_env={"TEST_TOTAL_SHARDS": "1", "TEST_SHARD_INDEX": "0", "TEST_SHARD_STATUS_FILE": failing_status})
    check("a failing run touches TEST_SHARD_STATUS_FILE", result.returncode == 1 and os.path.exists(failing_status), f"{result.returncode} {result.stderr}")
    for args, extra in ((["--shard", "0/4"], None), (["--shard", "5/4"], None), (["--shard", "a/b"], None),
                        ([], {"TEST_TOTAL_SHARDS": "4", "TEST_SHARD_INDEX": "4"}), ([], {"TEST_TOTAL_SHARDS": "x", "TEST_SHARD_INDEX": "0"})):
        result = run("snapshot", "verify", references, *args, extra_env=extra)
        check(f"a wrong shard {args or extra}: exit 2, one line", result.returncode == 2 and result.stderr.count("\n") == 1, f"{result.returncode} {result.stderr}")


def audit_and_gallery_shards():
    for command in (["audit", *NARROW], ["gallery", "--out", os.path.join(work, "gallery-shard")]):
        parts = []
        for k in range(3):
            result = run("--json", *command, "--shard", f"{k + 1}/3")
            answer = json.loads(result.stdout) if result.returncode in (0, 1) and result.stdout else {}
            parts.append([s["name"] for s in answer.get("surfaces", [])] if command[0] == "audit" else answer.get("pictures", []))
        total = run("--json", *command)
        whole = json.loads(total.stdout)
        whole = [s["name"] for s in whole["surfaces"]] if command[0] == "audit" else whole["pictures"]
        check(f"{command[0]} on 3 shards: the whole set, each once", sorted(n for p in parts for n in p) == sorted(whole) and len(whole) >= 18,
              repr([len(p) for p in parts]) + " " + str(len(whole)))


# audit --write-baseline on shards: each replaces only its own surfaces' entries, so that the shards
# one after the other write what the whole run writes.
def baseline_shards():
    def baseline_entries(path):
        with open(path, encoding="utf-8") as f:
            return sorted(json.dumps(e, sort_keys=True) for e in json.load(f)["accepted"])


    whole_baseline, sharded_baseline = os.path.join(work, "whole-baseline.json"), os.path.join(work, "sharded-baseline.json")
    run("audit", *NARROW, "--write-baseline", whole_baseline)
    for k in (1, 2, 3):
        result = run("audit", *NARROW, "--shard", f"{k}/3", "--write-baseline", sharded_baseline)
        check(f"audit --shard {k}/3 --write-baseline: exit 0", result.returncode == 0, result.stderr)
    check("audit --write-baseline on 3 shards: the whole run's entries", os.path.exists(sharded_baseline) and len(baseline_entries(whole_baseline)) > 0
          and baseline_entries(sharded_baseline) == baseline_entries(whole_baseline),
          f"{len(baseline_entries(whole_baseline))} entries whole")
    # The same four shards at once, as parallel CI jobs on one folder: none loses another's entries.
    together = os.path.join(work, "together-baseline.json")
    jobs = [subprocess.Popen([quorvel, "audit", *NARROW, "--shard", f"{k}/4", "--write-baseline", together], env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True) for k in (1, 2, 3, 4)]
    errors = [job.communicate(timeout=600)[1] for job in jobs]
    check("audit --write-baseline on 4 shards at once: each exits 0", all(job.returncode == 0 for job in jobs), repr(errors))
    check("audit --write-baseline on 4 shards at once: the whole run's entries", os.path.exists(together)
          and baseline_entries(together) == baseline_entries(whole_baseline), f"{len(baseline_entries(together)) if os.path.exists(together) else 0} entries")


# JUnit: one test case per surface, read by junitparser; a failure says what changed and names the
# report's pictures by their path inside the report.
def junit_and_report():
    changed = fresh_copy("junit")
    solid_png(os.path.join(changed, FINDER + ".png"), width, height, (255, 0, 255, 255))
    junit = os.path.join(work, "verify.xml")
    result = run("snapshot", "verify", changed, "--junit", junit)
    check("verify with a change: exit 1", result.returncode == 1, result.stderr)
    xml = junitparser.JUnitXml.fromfile(junit)
    cases = [case for suite in xml for case in suite]
    check("verify's JUnit: one case per surface", len(cases) == 26, str(len(cases)))
    failed = [c for c in cases if not c.is_passed]
    check("verify's JUnit: the changed surface alone fails", [f"{c.classname}/{c.name}" for c in failed] == [FINDER], repr([(c.classname, c.name) for c in failed]))
    if failed:
        failure = failed[0].result[0]
        check("verify's JUnit: the message says what changed", f"{width * height} pixels differ" in failure.message, failure.message)
        report = os.path.join(changed, "report")
        named = [line.split(": ", 1)[1].split(" (")[0] for line in (failure.text or "").splitlines() if line.startswith(("reference:", "now:", "difference:"))]
        check("verify's JUnit: the three pictures, by paths inside the report that exist",
              len(named) == 3 and all(not os.path.isabs(p) and os.path.isfile(os.path.join(report, p)) for p in named), repr(failure.text))
    audit_xml = os.path.join(work, "audit.xml")
    audit = run("audit", *NARROW, "--junit", audit_xml, "--only", "390x844/*-en")
    check("audit --junit: runs", audit.returncode in (0, 1), audit.stderr)
    audit_cases = [case for suite in junitparser.JUnitXml.fromfile(audit_xml) for case in suite]
    check("audit's JUnit: one case per surface", len(audit_cases) == 13, str(len(audit_cases)))
    check("audit's JUnit: a failed case for a run that fails", (audit.returncode == 1) == any(not c.is_passed for c in audit_cases),
          f"{audit.returncode} {[c.name for c in audit_cases if not c.is_passed]}")

    # The report folder holds every picture it shows: copied away from the references, each image it
    # names is there. A green run writes an index and no picture unless --report-all.
    moved = os.path.join(work, "moved-report")
    shutil.copytree(os.path.join(changed, "report"), moved)
    shutil.rmtree(changed)
    index = open(os.path.join(moved, "index.html"), encoding="utf-8").read()
    sources = [part.split('"', 1)[0] for part in index.split('<img src="')[1:]]
    check("a copied report: its pictures are all inside it", len(sources) == 3 and all(os.path.isfile(os.path.join(moved, s)) for s in sources), repr(sources))
    green = fresh_copy("green")
    result = run("snapshot", "verify", green)
    pictures = [f for f in listing(os.path.join(green, "report")) if f.endswith(".png")]
    check("a green run: exit 0 and a report without pictures", result.returncode == 0 and pictures == [], repr(pictures[:5]))
    result = run("snapshot", "verify", green, "--report-all")
    pictures = [f for f in listing(os.path.join(green, "report")) if f.endswith(".png")]
    check("--report-all: every surface's picture and its reference", result.returncode == 0 and len(pictures) == 2 * 26, str(len(pictures)))


# verify --record: what it writes as references, and what still fails.
def record_modes():
    for mode, status, recorded_names in (("never", 1, []), ("missing", 1, [SMALL]), ("failed", 0, [SMALL, FINDER]), ("all", 0, ALL)):
        folder = fresh_copy("record-" + mode)
        os.remove(os.path.join(folder, SMALL + ".png"))
        solid_png(os.path.join(folder, FINDER + ".png"), width, height, (255, 0, 255, 255))
        before = {n: open(os.path.join(folder, n + ".png"), "rb").read() if os.path.exists(os.path.join(folder, n + ".png")) else None for n in ALL}
        result = run("--json", "snapshot", "verify", folder, "--record", mode)
        answer = json.loads(result.stdout) if result.stdout else {}
        check(f"--record {mode}: exit {status}", result.returncode == status, f"{result.returncode} {result.stderr}")
        check(f"--record {mode}: records {len(recorded_names)}", sorted(answer.get("recorded", [])) == sorted(recorded_names), repr(answer.get("recorded")))
        after = run("snapshot", "verify", folder)
        expect_after = 0 if mode in ("failed", "all") else 1
        check(f"--record {mode}: the next verify exits {expect_after}", after.returncode == expect_after, after.stdout[-300:])
        for name in ALL:
            if name not in recorded_names and before[name] is not None:
                if open(os.path.join(folder, name + ".png"), "rb").read() != before[name]:
                    check(f"--record {mode}: {name} untouched", False)
                    break


# verify --record on a screen and in an appearance the references do not have yet: the manifest
# lists them, so the next plain verify draws those surfaces again instead of calling them gone.
def record_grown():
    grown = fresh_copy("record-grown")
    result = run("snapshot", "verify", grown, "--screens", "375x667", "--appearances", "dark", "--only", "375x667/Quorvel_Widget-*", "--record", "missing")
    check("verify --record on a new screen and appearance: exit 0", result.returncode == 0, result.stdout[-300:] + result.stderr)
    data = manifest(grown)
    check("the manifest lists the new screen and appearance beside the old", data["screens"] == ["390x844", "375x667"] and data["appearances"] == ["light", "dark"],
          repr((data["screens"], data["appearances"])))
    after = run("snapshot", "verify", grown, "--only", "375x667/Quorvel_Widget-*_dark-*")
    check("the next plain verify draws them and passes", after.returncode == 0 and "gone" not in after.stdout, after.stdout[-400:])


# verify --record that cannot write a reference (a folder in its place): the report and the JUnit
# file are still written, nothing in them recorded, then the error.
def record_blocked():
    blocked = fresh_copy("blocked")
    os.remove(os.path.join(blocked, FINDER + ".png"))
    os.makedirs(os.path.join(blocked, FINDER + ".png", "inside"))
    blocked_junit = os.path.join(work, "blocked.xml")
    result = run("snapshot", "verify", blocked, "--record", "failed", "--junit", blocked_junit)
    check("verify --record that cannot write: exit 1, one line", result.returncode == 1 and result.stderr.count("\n") == 1, f"{result.returncode} {result.stderr}")
    check("verify --record that cannot write: the report is written", os.path.exists(os.path.join(blocked, "report", "index.html")))
    blocked_cases = [case for suite in junitparser.JUnitXml.fromfile(blocked_junit) for case in suite] if os.path.exists(blocked_junit) else []
    check("verify --record that cannot write: the JUnit file fails the surface", [f"{c.classname}/{c.name}" for c in blocked_cases if not c.is_passed] == [FINDER],
          repr([c.name for c in blocked_cases if not c.is_passed]))


# A narrowed record replaces what it draws and keeps the rest, manifest included.
def narrowed_record():
    narrowed = os.path.join(work, "narrowed")
    run("snapshot", "record", narrowed, "--screens", "390x844,375x667", "--appearances", "light")
    whole = manifest(narrowed)
    result = run("snapshot", "record", narrowed, "--screens", "390x844", "--appearances", "light")
    check("a record of one screen: exit 0", result.returncode == 0, result.stderr)
    check("a record of one screen keeps the other's references", manifest(narrowed)["surfaces"] == whole["surfaces"] and
          all(os.path.exists(os.path.join(narrowed, n + ".png")) or not n.startswith("375x667/Quorvel") for n in whole["surfaces"]),
          repr(manifest(narrowed)["surfaces"])[:300])
    check("a record of one screen keeps both screens in the manifest", manifest(narrowed)["screens"] == ["390x844", "375x667"], repr(manifest(narrowed)["screens"]))
    result = run("snapshot", "verify", narrowed)
    check("then verify of everything passes", result.returncode == 0, result.stdout[-300:])
    result = run("snapshot", "record", narrowed, "--screens", "390x844", "--appearances", "light", "--only", "*view_finder*")
    check("--only on record: replaces only those", result.returncode == 0 and manifest(narrowed)["surfaces"] == whole["surfaces"], result.stderr)
    # A narrowed record by --only alone keeps the recorded screens and appearances: it adds only what it drew.
    only_folder = fresh_copy("only-record")
    result = run("snapshot", "record", only_folder, "--only", "390x844/view_finder-*")
    check("--only alone on record: exit 0", result.returncode == 0, result.stderr)
    check("--only alone on record: the screens and appearances as recorded",
          (manifest(only_folder)["screens"], manifest(only_folder)["appearances"]) == (["390x844"], ["light"]),
          repr((manifest(only_folder)["screens"], manifest(only_folder)["appearances"])))
    result = run("snapshot", "verify", only_folder)
    check("--only alone on record: then verify passes", result.returncode == 0, result.stdout[-300:])


# The copies a killed record left beside the references go with the next record or verify; the
# scratch folders in $TMPDIR go at the end, whether the run passes or fails.
def left_copies():
    for label, command, status in (("record", ["snapshot", "record", "{folder}", *NARROW, "--only", "*view_finder*"], 0),
                                   ("verify", ["snapshot", "verify", "{folder}"], 0),
                                   ("a failing verify", ["snapshot", "verify", "{folder}", "--screens", "390x844,375x667"], 1)):
        folder = fresh_copy("left-copies")
        left = [".quorvel-recording-k1ll3d/" + FINDER + ".png", ".quorvel-recording-k1ll3d/.made-by-quorvel"]
        for name in left:
            os.makedirs(os.path.dirname(os.path.join(folder, name)), exist_ok=True)
            with open(os.path.join(folder, name), "w") as f:
                f.write("half a copy")
        scratch = tempfile.mkdtemp(dir=work, prefix="tmpdir-")
        result = run(*[part.format(folder=folder) for part in command], extra_env={"TMPDIR": scratch})
        check(f"{label} after a killed record: exit {status}", result.returncode == status, f"{result.returncode} {result.stderr}")
        check(f"{label} after a killed record: the copies it left are gone", not any(os.path.exists(os.path.join(folder, n)) for n in left))
        check(f"{label}: nothing left in $TMPDIR", os.listdir(scratch) == [], repr(os.listdir(scratch)))


# Record and verify --record replace the files in the references, never write into what they were:
# a link leads outside the folder, a second name (hard link) is another file's name.
def replaced_links():
    for command in (["snapshot", "record", "{folder}", *NARROW], ["snapshot", "verify", "{folder}", "--record", "all"]):
        for target, how in ((FINDER + ".json", "link"), ("snapshots.json", "link"), ("snapshots.json", "hard link")):
            folder = fresh_copy("replaced")
            outside = os.path.join(work, "victim.txt")
            shutil.copyfile(os.path.join(folder, target), outside)  # a file that reads as the reference
            original = open(outside, "rb").read()
            os.remove(os.path.join(folder, target))
            (os.symlink if how == "link" else os.link)(outside, os.path.join(folder, target))
            result = run(*[part.format(folder=folder) for part in command])
            label = f"{' '.join(command[:2])} {command[3] if len(command) > 3 and command[1] == 'verify' else ''} over a {how} at {target}"
            check(f"{label}: exit 0", result.returncode == 0, result.stderr + result.stdout[-300:])
            check(f"{label}: the file outside is untouched", open(outside, "rb").read() == original)
            check(f"{label}: a file of its own in its place", not os.path.islink(os.path.join(folder, target)) and
                  os.stat(os.path.join(folder, target)).st_nlink == 1)


# A record that fails leaves the old set whole: here the view finder's extension is missing, as on
# a machine where it was not built.
def crashing_extension():
    tools = os.path.join(work, "tools")
    shutil.copytree(os.path.dirname(quorvel), tools, symlinks=True)
    for name in os.listdir(tools):
        if name.startswith("TessiqLockedExtension") and not name.endswith((".appex", ".bundle")) and os.path.isfile(os.path.join(tools, name)):
            with open(os.path.join(tools, name), "w") as f:
                f.write("#!/bin/sh\nkill -SEGV $$\n")
    broken_tool = os.path.join(tools, os.path.basename(quorvel))
    kept = fresh_copy("kept")
    before = {f: open(os.path.join(kept, f), "rb").read() for f in listing(kept)}
    failed_record = subprocess.run([broken_tool, "snapshot", "record", kept, *NARROW], env=env, capture_output=True, text=True, timeout=600)
    check("a record with a crashing extension: exit 1, one line naming the surface", failed_record.returncode == 1 and
          failed_record.stderr.count("\n") == 1 and "view_finder" in failed_record.stderr, failed_record.stderr)
    check("a failed record leaves the old set whole", {f: open(os.path.join(kept, f), "rb").read() for f in listing(kept)} == before,
          repr(sorted(set(listing(kept)) ^ set(before)))[:300])
    # The same extension in verify fails that surface, with its reason, and the run and report go on.
    crashed = subprocess.run([broken_tool, "snapshot", "verify", kept], env=env, capture_output=True, text=True, timeout=600)
    check("verify with a crashing extension: exit 1", crashed.returncode == 1, crashed.stderr)
    check("verify with a crashing extension: the surface failed, with its reason", f"failed  {FINDER}: not drawn: " in crashed.stdout, crashed.stdout[-500:])
    check("verify with a crashing extension: the other surfaces compared", "4 of 26 surfaces differ" in crashed.stdout, crashed.stdout[-300:])
    # verify --record all records what was drawn and keeps the reference of what was not.
    for mode in ("all", "failed"):
        kept_all = fresh_copy("kept-" + mode)
        def finder_files_of(folder):
            return {f: open(os.path.join(folder, f), "rb").read() for f in listing(folder) if "view_finder" in f and not f.startswith("report/")}
        finder_files = finder_files_of(kept_all)
        result = subprocess.run([broken_tool, "snapshot", "verify", kept_all, "--record", mode], env=env, capture_output=True, text=True, timeout=600)
        check(f"verify --record {mode} with a crashing extension: exit 1", result.returncode == 1, result.stdout[-300:])
        check(f"verify --record {mode} with a crashing extension: its references stay",
              finder_files_of(kept_all) == finder_files,
              repr(sorted(set(finder_files) - set(listing(kept_all))))[:300])
        check(f"verify --record {mode} with a crashing extension: not said recorded",
              not any("view_finder" in l and "recorded as the new reference" in l for l in result.stdout.splitlines()), result.stdout[-500:])
    report_page = os.path.join(kept, "report", "index.html")
    check("verify with a crashing extension: the report is complete",
          os.path.exists(report_page) and FINDER in open(report_page, encoding="utf-8").read(), report_page)


# A reference that is no picture says so.
def not_png():
    odd = fresh_copy("not-png")
    with open(os.path.join(odd, FINDER + ".png"), "w") as f:
        f.write("version https://git-lfs.github.com/v1\noid sha256:4d7a21\nsize 12345\n")
    with open(os.path.join(odd, SMALL + ".png"), "w") as f:
        f.write("not a picture\n")
    result = run("snapshot", "verify", odd)
    check("a text file as a reference: not a PNG picture", f"{SMALL}.png is not a PNG picture" in result.stdout, result.stdout[-500:])
    check("a pointer file as a reference: not fetched", "was not fetched" in result.stdout and "out of memory" not in result.stdout, result.stdout[-500:])


# On iOS 17 the extensions that need 18 are left out with one line each, and the run goes on.
def older_system():
    for command in (["snapshot", "record", os.path.join(work, "os17")], ["audit"], ["gallery", "--out", os.path.join(work, "gallery17")]):
        result = run("--os", "17.0", *command, *([] if command[0] == "gallery" else NARROW))
        check(f"--os 17.0 {command[0]}: goes on", result.returncode in (0, 1) if command[0] == "audit" else result.returncode == 0,
              f"{result.returncode} {result.stderr[-300:]}")
        check(f"--os 17.0 {command[0]}: one line per extension left out", result.stdout.count("left out") >= 1, result.stdout[:400])
    # --only is matched against every surface of the run: one that this version leaves out is no mistake.
    for patterns, drawn in (("*view_finder*", 0), ("*view_finder*,*systemSmall*", 4)):
        result = run("--json", "--os", "17.0", "snapshot", "verify", os.path.join(work, "os17"), *NARROW, "--only", patterns)
        answer = json.loads(result.stdout) if result.returncode == 0 and result.stdout else {}
        check(f"--os 17.0 verify --only {patterns}: exit 0, {drawn} drawn", answer.get("surfaces") == drawn, f"{result.returncode} {result.stderr}")
        check(f"--os 17.0 verify --only {patterns}: says the view finders were left out",
              "--only *view_finder* matches only surfaces left out on iOS 17.0" in result.stderr + result.stdout, result.stderr)


# A report or gallery folder through a link: the folder checked is the folder written.
def folders_through_links():
    real = os.path.join(work, "real")
    os.makedirs(os.path.join(real, "inner"))
    os.makedirs(os.path.join(work, "rep"))
    with open(os.path.join(work, "rep", "index.html"), "w") as f:
        f.write("the user's own page")
    os.symlink(os.path.join(real, "inner"), os.path.join(work, "L"))
    via_link = os.path.join(work, "L", "..", "rep")
    for command in (["snapshot", "verify", references, "--report", via_link], ["audit", *NARROW, "--out", via_link],
                    ["gallery", "--out", via_link]):
        result = run(*command)
        check(f"{command[0]} through L/../rep: succeeds", result.returncode in (0, 1) and result.returncode != 2, f"{result.returncode} {result.stderr}")
        check(f"{command[0]} through L/../rep: the user's page is untouched", open(os.path.join(work, "rep", "index.html")).read() == "the user's own page")
        check(f"{command[0]} through L/../rep: written where the link leads", os.path.exists(os.path.join(real, "rep", "index.html")))
        shutil.rmtree(os.path.join(real, "rep"), ignore_errors=True)
    # The same refusal, exit 2, for verify --report, audit --out and gallery --out; the references never emptied.
    for command in (["snapshot", "verify", references, "--report", os.path.join(work, "rep")], ["audit", *NARROW, "--out", os.path.join(work, "rep")],
                    ["gallery", "--out", references]):
        before = listing(references)
        result = run(*command)
        check(f"{command[0]} into someone's folder: exit 2, one line", result.returncode == 2 and result.stderr.count("\n") == 1, f"{result.returncode} {result.stderr}")
        check(f"{command[0]} into someone's folder: left as it was", listing(references) == before)


# The output: one line for the same change on several surfaces, no progress and no colour off a
# terminal or with NO_COLOR.
def output_shape():
    grouped = fresh_copy("grouped")
    for language in ("en", "zh-Hans"):
        path = os.path.join(grouped, f"390x844/view_finder-failed-{language}.elements.json")
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
        data["elements"].append({"label": "extra", "spoken": "extra"})
        with open(path, "w", encoding="utf-8") as f:
            json.dump(data, f)
    for language in ("en", "zh-Hans"):
        os.remove(os.path.join(grouped, f"390x844/view_finder-prompting-{language}.png"))
    result = run("snapshot", "verify", grouped)
    missing_lines = [l for l in result.stdout.splitlines() if l.startswith("missing")]
    check("two missing references: one line naming both", len(missing_lines) == 1 and "view_finder-prompting-en" in missing_lines[0]
          and "view_finder-prompting-zh-Hans" in missing_lines[0], repr(missing_lines))
    lines = [l for l in result.stdout.splitlines() if l.startswith("changed")]
    check("the same change in two languages: one line naming both", len(lines) == 1 and "view_finder-failed-en" in lines[0]
          and "view_finder-failed-zh-Hans" in lines[0], repr(lines))
    check("no progress lines off a terminal", not any(l.startswith(("  [", "[")) for l in result.stdout.splitlines() + result.stderr.splitlines()),
          result.stdout[:300])
    check("no colour off a terminal", "\033[" not in result.stdout + result.stderr)
    colour = subprocess.run(["script", "-qec", f"{quorvel} snapshot verify {grouped}", "/dev/null"], env=dict(env, NO_COLOR="1"),
                            capture_output=True, text=True, timeout=600) if shutil.which("script") else None
    if colour is not None:
        check("NO_COLOR on a terminal: no colour", "\033[3" not in colour.stdout, repr(colour.stdout[-200:]))
        coloured = subprocess.run(["script", "-qec", f"{quorvel} snapshot verify {grouped}", "/dev/null"], env=env, capture_output=True, text=True, timeout=600)
        check("on a terminal: colour", "\033[31mchanged" in coloured.stdout, repr(coloured.stdout[-200:]))
    quiet = run("audit", *NARROW, "--quiet")
    check("audit --quiet: no element lists", " 1. " not in quiet.stdout and "findings on" in quiet.stdout, quiet.stdout[:300])


# The manifest says what the references were drawn with; verify says first when this machine differs.
def recorded_environment():
    recorded_with = manifest(references)
    environment = recorded_with.get("environment", {})
    check("the manifest keeps the tool's version", recorded_with.get("toolVersion", "").startswith("quorvel "), repr(recorded_with.get("toolVersion")))
    check("the manifest keeps each font file with its version", len(environment.get("fonts", [])) >= 1 and
          all(os.path.isabs(f["file"]) and f["version"] and f["bytes"] == os.path.getsize(f["file"]) for f in environment.get("fonts", [])),
          repr(environment.get("fonts")))
    check("the manifest keeps cairo's, HarfBuzz's and libpng's versions", all(environment.get(k) for k in ("cairo", "harfbuzz", "libpng")), repr(environment))
    check("the manifest keeps the settings", isinstance(recorded_with.get("settings"), dict), repr(recorded_with.get("settings")))
    elsewhere = fresh_copy("elsewhere")
    data = manifest(elsewhere)
    font = os.path.basename(data["environment"]["fonts"][0]["file"])
    was = data["environment"]["fonts"][0]["version"]
    data["environment"]["fonts"][0]["version"] = "Version 1.000"
    with open(os.path.join(elsewhere, "snapshots.json"), "w", encoding="utf-8") as f:
        json.dump(data, f)
    result = run("snapshot", "verify", elsewhere)
    first = result.stdout.splitlines()[0] if result.stdout else ""
    quiet = run("snapshot", "verify", elsewhere, "--quiet")
    check("fonts that differ are said with --quiet too", any(l.startswith(f"fonts differ: {font} Version 1.000") for l in quiet.stdout.splitlines()), quiet.stdout[:300])
    check("fonts that differ are said first", first == f"fonts differ: {font} Version 1.000 → {font} {was}; record again or install the recorded fonts",
          repr(first))
    # Every surface recorded again on this machine: the manifest takes its environment, the warning goes.
    again = os.path.join(work, "recorded-again")
    shutil.copytree(elsewhere, again)
    result = run("snapshot", "verify", again, "--record", "all")
    after = run("snapshot", "verify", again)
    check("verify --record all of every surface: the manifest takes this machine's fonts", result.returncode == 0 and after.returncode == 0
          and "fonts differ" not in after.stdout and manifest(again)["environment"] == environment, after.stdout[:300])

    # Verify draws with the settings the references were recorded with, whatever the user's phone holds
    # now, and says that they differ; a manifest whose settings no suite can hold is a one-line error.
    phone = {"QUORVEL_DEVICE": os.path.join(work, "settings-phone")}
    WIDGETS = [*NARROW, "--only", "390x844/Quorvel_Widget-*-en"]
    run("settings", "set", "kWidget_devices", '["0.5","1","2","3"]', extra_env=phone)
    with_settings, plain = os.path.join(work, "with-settings"), os.path.join(work, "plain")
    result = run("snapshot", "record", with_settings, *WIDGETS, extra_env=phone)
    check("record with settings: exit 0", result.returncode == 0, result.stderr)
    check("record with settings: the manifest keeps them", manifest(with_settings).get("settings") == {"kWidget_devices": ["0.5", "1", "2", "3"]},
          repr(manifest(with_settings).get("settings")))
    run("snapshot", "record", plain, *WIDGETS, extra_env={"QUORVEL_DEVICE": os.path.join(work, "plain-phone")})
    widget_pictures = [n + ".png" for n in manifest(with_settings)["surfaces"] if "_placeholder" not in n]
    check("the settings show in the widgets' pictures", len(widget_pictures) == 2 and all(
          open(os.path.join(with_settings, n), "rb").read() != open(os.path.join(plain, n), "rb").read() for n in widget_pictures), repr(widget_pictures))
    run("settings", "set", "kWidget_devices", '["7"]', extra_env=phone)
    result = run("snapshot", "verify", with_settings, *WIDGETS, extra_env=phone)
    check("the user's settings changed: verify draws the recorded ones and passes", result.returncode == 0, result.stdout[-500:] + result.stderr)
    check("the user's settings changed: nothing said of them, the recorded ones were replayed", "settings differ" not in result.stdout, result.stdout[:300])
    for label, settings in (("null", {"kWidget_devices": None}), ("data that is not base64", {"kWidget_bg_color": {"data": "not base64!"}}),
                            ("a list", ["kWidget_devices"]), ("a string", "kWidget_devices")):
        damaged = os.path.join(work, "damaged-settings")
        shutil.rmtree(damaged, ignore_errors=True)
        shutil.copytree(with_settings, damaged)
        data = manifest(damaged)
        data["settings"] = settings
        with open(os.path.join(damaged, "snapshots.json"), "w", encoding="utf-8") as f:
            json.dump(data, f)
        result = run("snapshot", "verify", damaged, *WIDGETS, extra_env=phone)
        check(f"settings damaged ({label}): a one-line error naming them", result.returncode in (1, 2) and result.stderr.count("\n") == 1
              and '"settings' in result.stderr and result.stdout == "", f"{result.returncode} {result.stderr} {result.stdout[-200:]}")

    # A record that keeps some references cannot bring other settings or fonts into the manifest that
    # says how they were all drawn: refused, nothing changed. Replacing every listed one can.
    SMALL_ONLY = [*NARROW, "--only", "390x844/Quorvel_Widget-systemSmall_*-en"]
    for label, folder, extra, said in (
            ("other settings", with_settings, phone, 'settings differ from the recording: kWidget_devices ["0.5","1","2","3"] → ["7"]'),
            ("other fonts", elsewhere, {}, f"fonts differ: {font} Version 1.000 → {font} {was}")):
        before = {n: open(os.path.join(folder, n), "rb").read() for n in listing(folder) if not n.startswith("report/")}
        for narrowing in (SMALL_ONLY, [*WIDGETS, "--shard", "1/2"]):
            result = run("snapshot", "record", folder, *narrowing, extra_env=extra)
            check(f"a narrowed record with {label} ({' '.join(narrowing[4:])}): refused in one line that says what differs and to record them all",
                  result.returncode != 0 and result.stderr.count("\n") == 1 and said in result.stderr and "record them all" in result.stderr,
                  f"{result.returncode} {result.stderr}")
            after = {n: open(os.path.join(folder, n), "rb").read() for n in listing(folder) if not n.startswith("report/")}
            check(f"a narrowed record with {label}: the references and the manifest as they were", after == before, repr(sorted(set(after) ^ set(before))))
    # verify --record of some surfaces is held to the same rule (it draws with the recorded settings,
    # so only the fonts can differ).
    before = {n: open(os.path.join(elsewhere, n), "rb").read() for n in listing(elsewhere) if not n.startswith("report/")}
    result = run("snapshot", "verify", elsewhere, *SMALL_ONLY, "--record", "all")
    check("verify --record of some surfaces with other fonts: refused in one line that says what differs and to record them all",
          result.returncode == 1 and result.stderr.count("\n") == 1 and f"fonts differ: {font} Version 1.000 → {font} {was}" in result.stderr
          and "record them all" in result.stderr, f"{result.returncode} {result.stderr}")
    after = {n: open(os.path.join(elsewhere, n), "rb").read() for n in listing(elsewhere) if not n.startswith("report/")}
    check("verify --record of some surfaces with other fonts: the references and the manifest as they were", after == before,
          repr(sorted(set(after) ^ set(before))))
    result = run("snapshot", "record", with_settings, *WIDGETS, extra_env=phone)
    check("a record that replaces every listed reference takes the new settings", result.returncode == 0
          and manifest(with_settings).get("settings") == {"kWidget_devices": ["7"]}, result.stderr + repr(manifest(with_settings).get("settings")))
    result = run("snapshot", "verify", with_settings, *WIDGETS, extra_env=phone)
    check("and verify then passes, the settings the same", result.returncode == 0 and "settings differ" not in result.stdout, result.stdout[-300:])


# Parts of about the same cost, that ctest runs side by side.
PARTS = [[only_patterns, shards],
         [audit_and_gallery_shards, baseline_shards, junit_and_report],
         [record_modes, record_grown, record_blocked],
         [narrowed_record, crashing_extension, not_png],
         [replaced_links, older_system, folders_through_links],
         [left_copies, output_shape, recorded_environment]]
for section in selected_part(PARTS):
    section()
shutil.rmtree(work, ignore_errors=True)
check.finish()
