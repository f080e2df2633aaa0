#!/usr/bin/env python3
"""What a snapshot set and an audit baseline must never lose or say falsely: each table row names the
fault it catches. One small reference set (two surfaces on the smallest screen) is recorded once and
copied per row; the audit draws one surface.

    snapshot_faults.py QUORVEL_BINARY
"""
import json
import os
import shutil
import subprocess
import sys

from checks import Checks, scratch_root

quorvel = sys.argv[1]
work = scratch_root("quorvel-snapfaults-")
check = Checks()
SMALL = "375x667/Quorvel_Widget-systemSmall_light-en"
FINDER = "375x667/view_finder-prompting-en"
MARKER = ".made-by-quorvel"


def run(*args, phone="phone", extra_env=None):
    env = dict(os.environ, QUORVEL_DEVICE=os.path.join(work, phone), NO_COLOR="1", **(extra_env or {}))
    return subprocess.run([quorvel, *args], env=env, capture_output=True, text=True)


def manifest(folder):
    with open(os.path.join(folder, "snapshots.json"), encoding="utf-8") as f:
        return json.load(f)


def write_manifest(folder, data):
    with open(os.path.join(folder, "snapshots.json"), "w", encoding="utf-8") as f:
        json.dump(data, f)


def files_under(folder):
    return sorted(os.path.relpath(os.path.join(root, name), folder) for root, dirs, names in os.walk(folder) for name in names + dirs)


base = os.path.join(work, "base")
recorded = run("snapshot", "record", base, "--only", f"{SMALL},{FINDER}")
check("the reference set is recorded", recorded.returncode == 0, recorded.stderr)


def fresh_copy(label):
    folder = os.path.join(work, label)
    shutil.copytree(base, folder)
    return folder


# A first record narrowed by --only into a new folder lists what it drew (screens, appearances,
# surfaces), and the verify after it draws those alone: green, with a report of the index alone.
view_finders = os.path.join(work, "view-finders")
run("snapshot", "record", view_finders, "--only", "375x667/view_finder-*")
for label, folder, screens, appearances in (("widget and view finder", base, ["375x667"], ["light"]),
                                            ("view finders only", view_finders, ["375x667"], [])):
    listed = manifest(folder) if os.path.exists(os.path.join(folder, "snapshots.json")) else {}
    check(f"first narrowed record ({label}): the screens and appearances drawn",
          (listed.get("screens"), listed.get("appearances")) == (screens, appearances), repr(listed)[:300])
    result = run("snapshot", "verify", folder)
    check(f"first narrowed record ({label}): the next verify passes", result.returncode == 0 and "surfaces match" in result.stdout,
          f"{result.returncode} {result.stdout[-300:]} {result.stderr}")
    check(f"green verify ({label}): the report holds the index alone",
          files_under(os.path.join(folder, "report")) == [MARKER, "index.html"], repr(files_under(os.path.join(folder, "report"))))

# The manifest is written back whole: every surface keeps its memory and a field the tool does not
# know survives, whichever way the set is recorded into.
EXTRA = {"owner": "camera team"}


def with_extra(label, prepare):
    folder = fresh_copy(label)
    data = manifest(folder)
    data["team"] = EXTRA
    write_manifest(folder, data)
    prepare(folder)
    return folder, data["memory"]


def remove_finder(folder):
    os.remove(os.path.join(folder, FINDER + ".png"))


for label, prepare, command in (
        ("record --only one surface", lambda f: None, ["snapshot", "record", "{f}", "--only", SMALL]),
        ("verify --record missing", remove_finder, ["snapshot", "verify", "{f}", "--record", "missing"]),
        ("verify --record failed", remove_finder, ["snapshot", "verify", "{f}", "--record", "failed"]),
        ("verify --record all", lambda f: None, ["snapshot", "verify", "{f}", "--record", "all"])):
    folder, memory_before = with_extra("whole-" + label.replace(" ", "-"), prepare)
    result = run(*[part.format(f=folder) for part in command])
    after = manifest(folder)
    check(f"{label}: exit 0", result.returncode == 0, f"{result.returncode} {result.stdout[-200:]} {result.stderr}")
    check(f"{label}: every surface keeps its memory", sorted(after.get("memory", {})) == sorted(after["surfaces"]) == sorted(memory_before),
          repr(after.get("memory"))[:300])
    check(f"{label}: a field the tool does not know survives", after.get("team") == EXTRA, repr(after)[:300])

shards = os.path.join(work, "shards")
os.makedirs(shards)
env = dict(os.environ, QUORVEL_DEVICE=os.path.join(work, "phone"), NO_COLOR="1")
running = [subprocess.Popen([quorvel, "snapshot", "record", shards, "--only", "375x667/view_finder-*", "--shard", f"{k}/4"], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True) for k in range(1, 5)]
errors = [p.communicate()[1] for p in running]
check("four shards recording at once: each exits 0", all(p.returncode == 0 for p in running), repr(errors))
shard_manifest = manifest(shards)
check("four shards recording at once: every surface, each with its memory",
      len(shard_manifest["surfaces"]) == 4 and sorted(shard_manifest.get("memory", {})) == sorted(shard_manifest["surfaces"]), repr(shard_manifest)[:400])

# verify removes only what a killed record of the tool's left (its staging folder, known by its
# name and its marker); the user's own files ending in .recording stay.
leftovers = fresh_copy("leftovers")
theirs = ["notes.recording", "375x667/mine.png.recording", ".quorvel-recording-mine/kept.png"]
for name in theirs:
    os.makedirs(os.path.dirname(os.path.join(leftovers, name)), exist_ok=True)
    with open(os.path.join(leftovers, name), "w") as f:
        f.write("the user's own\n")
killed = os.path.join(leftovers, ".quorvel-recording-k1ll3d")
os.makedirs(os.path.join(killed, "375x667"))
for name in (MARKER, "375x667/half.png"):
    with open(os.path.join(killed, name), "w") as f:
        f.write("left by a killed record\n")
result = run("snapshot", "verify", leftovers)
for name in theirs:
    check(f"verify keeps the user's {name}", os.path.exists(os.path.join(leftovers, name)), result.stderr)
check("verify removes a killed record's staging folder", not os.path.exists(killed), result.stderr)

# A reference that is no picture (the pointer text Git LFS leaves for a file it has not fetched, any
# text) is shown missing in the report, never copied there as a picture that cannot load.
not_pictures = fresh_copy("not-pictures")
LFS_POINTER = "version https://git-lfs.github.com/\noid sha256:4d7a21\nsize 12345\n"
for name, text in ((SMALL, LFS_POINTER), (FINDER, "not a picture\n")):
    with open(os.path.join(not_pictures, name + ".png"), "w") as f:
        f.write(text)
result = run("snapshot", "verify", not_pictures)
report = os.path.join(not_pictures, "report")
page = open(os.path.join(report, "index.html"), encoding="utf-8").read() if os.path.exists(os.path.join(report, "index.html")) else ""
check("references that are no pictures: exit 1, said", result.returncode == 1 and "was not fetched" in result.stdout, result.stdout[-400:])
for name in (SMALL, FINDER):
    check(f"no picture as {name}'s reference in the report", not os.path.exists(os.path.join(report, "reference", name + ".png")), repr(files_under(report)))
check("the report shows no reference picture", 'alt="reference"' not in page and "now" in page, page[-400:])

# A manifest's screens past the largest phone (430x932, either way up) are refused as it is read.
for label, field, value, refused in (("10000x10000 screen", "screens", ["10000x10000"], True),
                                     ("431x932 screen", "screens", ["431x932"], True),
                                     ("a surface on 2000x2000", "surfaces", ["2000x2000/view_finder-prompting-en"], True),
                                     ("430x932 screen", "screens", ["430x932"], False),
                                     ("932x430 screen", "screens", ["932x430"], False)):
    folder = os.path.join(work, "bounded-" + label.replace(" ", "-"))
    os.makedirs(folder)
    data = {"screens": ["375x667"], "appearances": ["light"], "os": "18.0", "partial": True, "surfaces": [FINDER]}
    data[field] = value
    if field == "screens":
        data["surfaces"] = [value[0] + "/view_finder-prompting-en"]
    write_manifest(folder, data)
    result = run("snapshot", "verify", folder)
    said = "larger than the largest phone" in result.stderr
    check(f"manifest with a {label}: {'refused' if refused else 'drawn'}", said == refused and (result.returncode == 1),
          f"{result.returncode} {result.stderr[-300:]}")

# A set recorded on another system version is verified on it; a narrowed record on another version
# that keeps some of its references is refused, as one with other settings is.
on17 = os.path.join(work, "on17")
run("--os", "17.0", "snapshot", "record", on17, "--only", "375x667/Quorvel_Widget-systemSmall*")
result = run("snapshot", "verify", on17)
check("a set recorded on iOS 17.0, verified from a phone on today's system: drawn on 17.0, green",
      result.returncode == 0 and "iOS 17.0 → 26.0" in result.stdout, f"{result.returncode} {result.stdout[-400:]}")
before = manifest(on17)
result = run("snapshot", "record", on17, "--only", SMALL)
check("a narrowed record on iOS 18.0 into a 17.0 set: refused, nothing changed",
      result.returncode == 1 and "system version" in result.stderr and manifest(on17) == before, f"{result.returncode} {result.stderr}")
# A pattern that picks only surfaces this version leaves out says so, whichever extension leaves them out.
for pattern in ("*/control-*", "*/view_finder-*"):
    result = run("--os", "17.0", "snapshot", "verify", on17, "--only", pattern)
    check(f"--os 17.0 verify --only {pattern}: said left out on 17.0, exit 0",
          result.returncode == 0 and "matches only surfaces left out on iOS 17.0" in result.stdout + result.stderr,
          f"{result.returncode} {result.stderr[-300:]}")

# The audit: a baseline inside the report folder (which each run empties) is refused, naming both.
AUDIT = ["audit", "--screens", "375x667", "--appearances", "light", "--only", SMALL]
accepted = os.path.join(work, "a11y.json")
result = run(*AUDIT, "--write-baseline", accepted)
check("audit --write-baseline: exit 0", result.returncode == 0, result.stderr)
baseline = json.load(open(accepted, encoding="utf-8")) if os.path.exists(accepted) else {}
check("the baseline says what it ran on", {k: baseline.get("ranOn", {}).get(k) for k in ("screens", "appearances", "os")} ==
      {"screens": ["375x667"], "appearances": ["light"], "os": "26.0"} and "settings" in baseline.get("ranOn", {}), repr(baseline.get("ranOn")))
rep = os.path.join(work, "rep")
os.makedirs(rep)
open(os.path.join(rep, MARKER), "w").close()
shutil.copyfile(accepted, os.path.join(rep, "a11y.json"))
os.symlink(rep, os.path.join(work, "rep-link"))
kept_bytes = open(accepted, "rb").read()
for label, option, path in (("--baseline", "--baseline", "rep/a11y.json"), ("--write-baseline", "--write-baseline", "rep/a11y.json"),
                            ("--baseline spelt through ..", "--baseline", "rep/../rep/a11y.json"),
                            ("--baseline through a link", "--baseline", "rep-link/a11y.json")):
    result = subprocess.run([quorvel, *AUDIT, option, path, "--out", "rep"], cwd=work, capture_output=True, text=True,
                            env=dict(os.environ, QUORVEL_DEVICE=os.path.join(work, "phone"), NO_COLOR="1"))
    check(f"{label} inside --out: exit 2 naming both", result.returncode == 2 and path in result.stderr and "rep" in result.stderr.replace(path, ""),
          f"{result.returncode} {result.stderr}")
    check(f"{label} inside --out: the baseline is kept", open(os.path.join(rep, "a11y.json"), "rb").read() == kept_bytes)

# A baseline written on other settings or another system version says so first and fails the run,
# unless --allow-other-settings; stale entries show in the text and the report.
run("settings", "set", "kWidget_devices", '["1"]', phone="other-settings")
OTHER_SCREEN = ["audit", "--screens", "390x844", "--appearances", "light", "--only", "390x844/Quorvel_Widget-systemSmall_light-en"]
# (what differs, command, phone, said first, refused without --allow-other-settings): another screen
# is told, not refused: its findings show as new, and the baseline's language is not the audit's.
for label, command, phone, said, refused in (
        ("other settings", AUDIT, "other-settings", 'settings differ from the baseline\'s: kWidget_devices null → ["1"]', True),
        ("another system version", ["--os", "17.0", *AUDIT], "phone", "the system version differs from the baseline's: iOS 26.0 → 17.0", True),
        ("another screen", OTHER_SCREEN, "phone", "screens the baseline was not written on: 390x844", False)):
    result = run(*command, "--baseline", accepted, phone=phone)
    check(f"baseline vs {label}: said first", result.stdout.startswith(said), f"{result.returncode} {result.stdout[:300]} {result.stderr}")
    check(f"baseline vs {label}: {'refused' if refused else 'not refused'} for it",
          ("--allow-other-settings" in result.stderr) == refused and (result.returncode == 1 if refused else "findings on" in result.stdout),
          f"{result.returncode} {result.stdout[:300]} {result.stderr}")
    result = run(*command, "--baseline", accepted, "--allow-other-settings", phone=phone)
    check(f"baseline vs {label} with --allow-other-settings: said, and audited", result.stdout.startswith(said) and "on 1 surface" in result.stdout,
          f"{result.returncode} {result.stdout[:300]} {result.stderr}")
# The phone's language is not what the audit draws (it draws every language the extensions ship).
result = run("--lang", "zh-Hans", *AUDIT, "--baseline", accepted)
check("baseline vs another language: not refused", "--allow-other-settings" not in result.stderr and "language differs" not in result.stdout,
      f"{result.returncode} {result.stdout[:300]} {result.stderr}")

ghost = dict(baseline)
ghost["accepted"] = baseline.get("accepted", []) + [{"surface": SMALL, "check": "description", "element": "Ghost button", "problem": "no label",
                                                     "measured": ""}]
stale_baseline = os.path.join(work, "stale.json")
with open(stale_baseline, "w", encoding="utf-8") as f:
    json.dump(ghost, f)
stale_report = os.path.join(work, "stale-report")
result = run(*AUDIT, "--baseline", stale_baseline, "--out", stale_report)
stale_page = open(os.path.join(stale_report, "index.html"), encoding="utf-8").read() if os.path.exists(os.path.join(stale_report, "index.html")) else ""
check("a stale entry is listed in the text", "STALE " + SMALL in result.stdout and "Ghost button" in result.stdout, result.stdout[-400:])
check("a stale entry is listed in the report", "Stale baseline entries" in stale_page and "Ghost button" in stale_page, stale_page[:300])

# A screen past the largest phone is a wrong command line for record, verify and the audit alike:
# a set recorded on it could never be read again. Nothing is drawn or written.
for command in (["snapshot", "record", "big"], ["snapshot", "verify", "big", "--record", "missing"], ["audit"]):
    result = run(*command, "--screens", "431x932", "--appearances", "light")
    check(f"{command[0]} {command[1] if len(command) > 1 else ''} --screens 431x932: exit 2, one line",
          result.returncode == 2 and "431x932 is larger than the largest phone" in result.stderr and result.stderr.count("\n") == 1,
          f"{result.returncode} {result.stderr}")
    check(f"{command[0]} --screens 431x932: nothing written", not os.path.exists(os.path.join(work, "big", "snapshots.json")))

check.finish()
