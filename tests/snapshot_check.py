#!/usr/bin/env python3
"""`quorvel snapshot verify` against recorded references: an unchanged phone matches (exit 0); a
changed setting in the manifest, a changed picture and a missing reference each exit 1 with a line naming the
surface (and a diff picture where pictures differ); a bad command line exits 2.

    snapshot_check.py QUORVEL_BINARY
"""
import json
import os
import re
import functools
import shutil
import subprocess
import sys
import tempfile
import time

from checks import Checks, Tool, listing, png_size, selected_part, solid_png

quorvel = sys.argv[1]
work = tempfile.mkdtemp(prefix="quorvel-snapshots-")
run = Tool(quorvel, os.path.join(work, "phone"))
env = run.env
references = os.path.join(work, "references")
# One screen and the light appearance keep the check quick; the surfaces are all there.
NARROW = ["--screens", "390x844", "--appearances", "light"]
# Rows about the files and folders around the references, not about what is drawn, draw one surface.
ONE = [*NARROW, "--only", "390x844/view_finder-prompting-en"]
check = Checks()

recorded = run("snapshot", "record", references, *NARROW)
check("record succeeds", recorded.returncode == 0, recorded.stderr)
for name in ("Quorvel_Widget-systemMedium_light-en", "view_finder-prompting-en", "share_overlay-importing-zh-Hans",
             "Quorvel_LockScreenWidgetFor1x-accessoryCircular-en"):
    for suffix in (".png", ".json", ".elements.json"):
        check(f"record wrote {name}{suffix}", os.path.exists(os.path.join(references, "390x844", name + suffix)))

MEDIUM = "390x844/Quorvel_Widget-systemMedium_light-en"
FINDER = "390x844/view_finder-prompting-en"
SMALL = "390x844/Quorvel_Widget-systemSmall_light-en"


def change_setting(folder):
    """Verify draws with the settings the manifest holds: other ones there, the widgets drawn with
    them no longer match the pictures recorded with the old ones."""
    path = os.path.join(folder, "snapshots.json")
    with open(path, encoding="utf-8") as f:
        recorded = json.load(f)
    recorded["settings"] = {"kWidget_devices": ["1", "2", "3"]}
    with open(path, "w", encoding="utf-8") as f:
        json.dump(recorded, f)


def change_picture(folder):
    width, height = png_size(os.path.join(folder, FINDER + ".png"))
    solid_png(os.path.join(folder, FINDER + ".png"), width, height, (255, 0, 255, 255))


def remove_reference(folder):
    os.remove(os.path.join(folder, SMALL + ".png"))


def unchanged(folder):
    pass


def change_elements(folder):
    """What VoiceOver says changes while no pixel does: the icon's label in the reference."""
    path = os.path.join(folder, FINDER + ".elements.json")
    with open(path, encoding="utf-8") as f:
        recorded = json.load(f)
    recorded["elements"][0]["label"] = "Tessiq"
    recorded["elements"][0]["spoken"] = "Tessiq, image"
    with open(path, "w", encoding="utf-8") as f:
        json.dump(recorded, f)


# (case, what changes, verify's extra arguments, exit status, lines that must appear)
CASES = [
    ("unchanged phone", unchanged, [], 0, ["all 26 surfaces match"]),
    ("a changed setting", change_setting, [], 1, [f"changed  {MEDIUM}: ", "node list differs"]),
    ("a changed picture", change_picture, [], 1, [f"changed  {FINDER}: "]),
    ("a changed picture within the tolerance", change_picture, ["--tolerance", "255"], 0, ["all 26 surfaces match"]),
    ("a missing reference", remove_reference, [], 1, [f"missing  {SMALL}: "]),
    ("a changed element", change_elements, [], 1,
     [f"changed  {FINDER}: the picture matches; VoiceOver differs\n    element 1 said \"Tessiq, image\", now \"icon_c, image\"\n"]),
]

def verify_cases(cases):
    for case, change, extra, expected, lines in cases:
        folder = os.path.join(work, "case")
        shutil.rmtree(folder, ignore_errors=True)
        shutil.copytree(references, folder)
        run("settings", "unset", "kWidget_devices")
        change(folder)
        result = run("snapshot", "verify", folder, *extra)
        check(f"{case}: exit {expected}", result.returncode == expected, f"exit {result.returncode}: {result.stdout[-600:]} {result.stderr}")
        for line in lines:
            check(f"{case}: says {line!r}", line in result.stdout, result.stdout[-600:])
        report = os.path.join(folder, "report", "index.html")
        check(f"{case}: writes a report", os.path.exists(report))
        differing = [l for l in result.stdout.splitlines() if l.startswith(("changed", "missing", "gone"))]
        if expected == 0:
            check(f"{case}: reports no difference", differing == [], repr(differing))
        else:
            check(f"{case}: ends with a summary", re.search(r"surfaces differs?; report: " + re.escape(report), result.stdout), result.stdout[-300:])

        if change is change_picture and expected == 1:
            # Every pixel of the view finder differs from a magenta picture: none of it is magenta.
            width, height = png_size(os.path.join(references, FINDER + ".png"))
            check("a changed picture: every pixel counted", f"{FINDER}: {width * height} pixels differ" in result.stdout, result.stdout[-400:])
            diff = os.path.join(folder, "report", FINDER + ".diff.png")
            check("a changed picture: a diff picture of the same size", os.path.exists(diff) and png_size(diff) == (width, height))
            check("a changed picture: only that surface differs", len(differing) == 1, repr(differing))
        if change is change_elements:
            check("a changed element: only that surface differs", len(differing) == 1, repr(differing))
        if change is change_setting:
            check("a changed setting: a diff picture", os.path.exists(os.path.join(folder, "report", MEDIUM + ".diff.png")))
            with open(report, encoding="utf-8") as f:
                check("a changed setting: the report names the surface", MEDIUM in f.read())

    run("settings", "unset", "kWidget_devices")


# A bad command line is 2; a folder with no snapshots is 1 with one clear line.
def bad_command_lines():
    for args in (["snapshot", "verify"], ["snapshot", "verify", references, "--tolerance", "300"],
                 ["snapshot", "record", references, "--screens", "huge"], ["snapshot", "record", references, "--appearances", "sepia"]):
        result = run(*args)
        check(f"{' '.join(args[1:])}: exit 2", result.returncode == 2, f"exit {result.returncode} {result.stderr}")
    empty = os.path.join(work, "empty")
    os.makedirs(empty)
    result = run("snapshot", "verify", empty)
    check("no snapshots: exit 1", result.returncode == 1, f"exit {result.returncode}")
    check("no snapshots: one line that says to record", result.stderr.count("\n") == 1 and "snapshot record" in result.stderr, result.stderr)


# A manifest the disk refuses fails the run with one line naming it: never "recorded" over a manifest
# that is not there (/dev/full refuses every write as a full disk does). A link in place of a node list
# or an elements file is replaced by the file recorded, never written through to where it leads.
def records_over_links():
    full = os.path.join(work, "full-snapshots.json")
    os.makedirs(os.path.join(full, "390x844"))
    os.symlink("/dev/full", os.path.join(full, "snapshots.json"))
    result = run("snapshot", "record", full, *ONE)
    check("record onto a full disk (the manifest): exit 1", result.returncode == 1, f"exit {result.returncode} {result.stdout[-200:]}")
    check("record onto a full disk (the manifest): one line naming it", result.stderr.count("\n") == 1 and "snapshots.json" in result.stderr,
          result.stderr)
    check("record onto a full disk (the manifest): no success said", "recorded" not in result.stdout, result.stdout[-200:])
    for what, link in (("a node list", "390x844/view_finder-prompting-en.json"),
                       ("an elements file", "390x844/view_finder-prompting-en.elements.json")):
        linked_out = os.path.join(work, "linked-" + link.replace("/", "-"))
        outside = os.path.join(work, "outside-" + os.path.basename(link))
        with open(outside, "w") as out:
            out.write("someone else's")
        os.makedirs(os.path.join(linked_out, "390x844"))
        os.symlink(outside, os.path.join(linked_out, link))
        result = run("snapshot", "record", linked_out, *ONE)
        check(f"record over a link ({what}): exit 0", result.returncode == 0, f"exit {result.returncode} {result.stderr[-200:]}")
        check(f"record over a link ({what}): the link replaced by the file recorded",
              os.path.isfile(os.path.join(linked_out, link)) and not os.path.islink(os.path.join(linked_out, link)))
        check(f"record over a link ({what}): the file it led to untouched", open(outside).read() == "someone else's")


# The tool removes only folders it made. A report folder that is, or holds, the references, or that
# holds someone else's files, is refused on the command line (exit 2) and left as it was.
def refused_reports():
    theirs = os.path.join(work, "theirs")
    os.makedirs(theirs)
    with open(os.path.join(theirs, "notes.txt"), "w") as f:
        f.write("mine")
    linked = os.path.join(work, "linked-references")
    os.symlink(references, linked)
    before = listing(references)
    for what, report in (("the references", references), ("the references, named with a trailing slash", references + "/"),
                         ("a link to the references", linked), ("a folder holding the references", work),
                         ("a folder of someone else's files", theirs)):
        result = run("snapshot", "verify", references, "--report", report)
        check(f"report into {what}: exit 2", result.returncode == 2, f"exit {result.returncode} {result.stdout[-300:]} {result.stderr}")
        check(f"report into {what}: one line", result.stderr.count("\n") == 1, result.stderr)
    check("refused reports: the references are untouched", listing(references) == before, repr(listing(references)))
    check("refused reports: someone else's files stay", listing(theirs) == ["notes.txt"], repr(listing(theirs)))


# A new folder becomes the tool's own, and the next verify may replace its report.
def new_report_folder():
    fresh = os.path.join(work, "fresh-report")
    for attempt in ("first", "second"):
        result = run("snapshot", "verify", references, "--report", fresh, "--only", "390x844/view_finder-prompting-en")
        check(f"report into a new folder, {attempt} time: exit 0", result.returncode == 0, f"exit {result.returncode} {result.stderr}")
        check(f"report into a new folder, {attempt} time: written", os.path.exists(os.path.join(fresh, "index.html")))


# Folders beside the pictures that only share a name with the tool's scratch folders stay.
def scratch_names():
    mine = os.path.join(work, "mine")
    for name in (".scratch-phone", ".samples", ".scratch-x"):
        os.makedirs(os.path.join(mine, name))
        with open(os.path.join(mine, name, "keep.txt"), "w") as f:
            f.write("keep")
    result = run("snapshot", "record", mine, *ONE)
    check("record beside folders of the same names: exit 0", result.returncode == 0, result.stderr)
    for name in (".scratch-phone", ".samples", ".scratch-x"):
        check(f"record keeps {name}", os.path.exists(os.path.join(mine, name, "keep.txt")))
    check("record leaves no scratch folder of its own", sorted(n for n in os.listdir(mine) if n.startswith(".")) ==
          [".samples", ".scratch-phone", ".scratch-x"], repr(os.listdir(mine)))


# A record killed half-way leaves nothing among the references: its scratch phone lives in the
# temporary folder. The kill comes once the scratch phone exists (waited for, a bounded number of times).
def killed_record():
    killed = os.path.join(work, "killed")
    scratch_parent = tempfile.mkdtemp(prefix="quorvel-scratch-parent-")
    proc = subprocess.Popen([quorvel, "snapshot", "record", killed, *NARROW], env=dict(env, TMPDIR=scratch_parent),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    seen = False
    for _ in range(600):
        if any(n.startswith("quorvel-scratch-") for n in os.listdir(scratch_parent)):
            seen = True
            break
        if proc.poll() is not None:
            break
        time.sleep(0.05)
    proc.kill()
    proc.wait()
    check("record makes its scratch phone in the temporary folder", seen, repr(os.listdir(scratch_parent)))
    check("a killed record leaves no folder of its own among the references",
          not any(n.startswith(".") for n in (os.listdir(killed) if os.path.isdir(killed) else [])), repr(os.listdir(killed) if os.path.isdir(killed) else None))
    shutil.rmtree(scratch_parent, ignore_errors=True)


# Parts of about the same cost, that ctest runs side by side.
PARTS = [[functools.partial(verify_cases, CASES[:2])],
         [functools.partial(verify_cases, CASES[2:4]), bad_command_lines, refused_reports, new_report_folder],
         [functools.partial(verify_cases, CASES[4:]), records_over_links, scratch_names, killed_record]]
for section in selected_part(PARTS):
    section()
shutil.rmtree(work, ignore_errors=True)
check.finish()
