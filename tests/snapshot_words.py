#!/usr/bin/env python3
"""What snapshot verify says of a change, read as an engineer reads it: one line per changed property
with its path and both values, a screenful at most with the rest counted, the same lines in the JUnit
message, each case's time, the safe command for a missing reference, and no settings difference
where the recorded settings were replayed. Every expected value comes from the edit the row makes.

    snapshot_words.py QUORVEL_BINARY
"""
import json
import os
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

from checks import Checks, scratch_root

quorvel = sys.argv[1]
work = scratch_root("quorvel-snapshot-words-")
env = {k: v for k, v in os.environ.items() if not k.startswith(("TEST_", "GTEST_", "NO_COLOR"))}
env["QUORVEL_DEVICE"] = os.path.join(work, "phone")
MEDIUM = "390x844/Quorvel_Widget-systemMedium_light-en"
ONLY = ["--screens", "390x844", "--appearances", "light", "--only", MEDIUM]
SHOWN = 12  # lines a surface's changes take on a terminal, the last saying how many more
check = Checks()


def run(*args, extra_env=None):
    return subprocess.run([quorvel, *args], env=dict(env, **(extra_env or {})), capture_output=True, text=True, timeout=300)


def nodes_file(folder):
    return os.path.join(folder, MEDIUM + ".json")


def edit_nodes(folder, change):
    with open(nodes_file(folder), encoding="utf-8") as f:
        recorded = json.load(f)
    change(recorded["nodes"])
    with open(nodes_file(folder), "w", encoding="utf-8") as f:
        json.dump(recorded, f)


def number(value):
    """A frame value as a line writes it: whole numbers without a fraction."""
    return str(int(value)) if float(value).is_integer() else repr(float(value))


# The fixture: the medium widget recorded once, from a phone with settings of its own, and copied per row.
phone_with_settings = {"QUORVEL_DEVICE": os.path.join(work, "settings-phone")}
run("settings", "set", "kWidget_devices", '["1","2"]', extra_env=phone_with_settings)
references = os.path.join(work, "references")
recorded = run("snapshot", "record", references, *ONLY, extra_env=phone_with_settings)
check("the fixture is recorded", recorded.returncode == 0, recorded.stderr)
with open(nodes_file(references), encoding="utf-8") as f:
    nodes = json.load(f)["nodes"]
text_at = next(i for i, n in enumerate(nodes) if n["type"] == "text")


def fresh(name):
    folder = os.path.join(work, name)
    shutil.copytree(references, folder)
    return folder


def moved_text(recorded_nodes):
    recorded_nodes[text_at]["frame"]["x"] += 6


def moved_all(recorded_nodes):
    for node in recorded_nodes:
        node["frame"]["x"] += 1
        node["frame"]["y"] += 1


# One text node moved: one line naming the node (its place from 1, type and text) and frame.x with
# the reference's value (moved by the edit) and the drawn one (as recorded).
folder = fresh("moved")
edit_nodes(folder, moved_text)
junit = os.path.join(work, "moved.xml")
result = run("snapshot", "verify", folder, *ONLY, "--junit", junit)
x = nodes[text_at]["frame"]["x"]
line = f'node {text_at + 1} (text {json.dumps(nodes[text_at]["text"], ensure_ascii=False)}): frame.x {number(x + 6)} → {number(x)}'
said = result.stdout.splitlines()
check("a moved node: exit 1", result.returncode == 1, result.stdout + result.stderr)
check("a moved node: the headline, then the line of the property under it",
      f"changed  {MEDIUM}: the picture matches; node list differs" in said and said[said.index(f"changed  {MEDIUM}: the picture matches; node list differs") + 1] == "    " + line,
      result.stdout)
check("a moved node: no line of cut-off JSON", "{" not in result.stdout and "..." not in result.stdout, result.stdout)
case = ElementTree.parse(junit).getroot().find("./testsuite/testcase")
failure = case.find("failure")
check("the JUnit message carries the same short lines", failure is not None and failure.get("message").splitlines()[1:] == ["  " + line],
      failure.get("message") if failure is not None else "no failure")
check("the JUnit text names the whole node lists in the report", failure is not None and "reference node list: reference/" + MEDIUM + ".json" in failure.text,
      failure.text if failure is not None else "")
check("each JUnit case has the time its surface took", float(case.get("time")) > 0, case.get("time"))
report = os.path.join(folder, "report")
check("the report holds both whole node lists",
      all(os.path.isfile(os.path.join(report, side, MEDIUM + ".json")) for side in ("reference", "actual")), repr(os.listdir(report)))
with open(os.path.join(report, "index.html"), encoding="utf-8") as f:
    page = f.read()
check("the report lists the line", line.replace('"', "&quot;") in page, page[-2000:])

# Every node moved: two lines a node, more than a screenful; the terminal shows what fits and counts
# the rest, --json keeps every line.
folder = fresh("moved-all")
edit_nodes(folder, moved_all)
result = run("snapshot", "verify", folder, *ONLY)
changes = [l for l in result.stdout.splitlines() if l.startswith("    ")]
expected_total = 2 * len(nodes)
check("more than a screenful: a screenful, the last line counting the rest",
      len(changes) == SHOWN and changes[-1] == f"    and {expected_total - (SHOWN - 1)} more", "\n".join(changes))
result = run("--json", "snapshot", "verify", folder, *ONLY)
listed = json.loads(result.stdout)["differences"][0]["nodes"] if result.stdout else []
check("--json lists every changed property", len(listed) == expected_total and listed[0] == f"node 1 ({nodes[0]['type']}): frame.x "
      f"{number(nodes[0]['frame']['x'] + 1)} → {number(nodes[0]['frame']['x'])}", repr(listed[:2]))

# A missing reference: the hint records only what is missing; once recorded, no hint on the line.
folder = fresh("missing")
os.remove(os.path.join(folder, MEDIUM + ".png"))
result = run("snapshot", "verify", folder, *ONLY)
check("a missing reference: the hint is verify --record missing",
      f"missing  {MEDIUM}: no reference picture; record it with: quorvel snapshot verify {folder} --record missing" in result.stdout.splitlines(),
      result.stdout)
result = run("snapshot", "verify", folder, *ONLY, "--record", "missing")
told = [l for l in result.stdout.splitlines() if l.startswith("missing")]
check("recorded with --record missing: the line reports the record and asks for none",
      told == [f"missing  {MEDIUM}: no reference picture; recorded as the new reference"], repr(told))

# Verify draws with the recorded settings: a phone with none says nothing of them; settings a phone
# holds otherwise than recorded (data in base64 without its padding) are told.
folder = fresh("settings")
result = run("snapshot", "verify", folder, *ONLY, extra_env={"QUORVEL_DEVICE": os.path.join(work, "clean-phone")})
check("a clean phone: the recorded settings replayed, nothing said of them", result.returncode == 0 and "settings" not in result.stdout,
      result.stdout + result.stderr)
with open(os.path.join(folder, "snapshots.json"), encoding="utf-8") as f:
    manifest = json.load(f)
manifest["settings"]["kWidget_bg_data"] = {"data": "YQ"}
with open(os.path.join(folder, "snapshots.json"), "w", encoding="utf-8") as f:
    json.dump(manifest, f)
result = run("snapshot", "verify", folder, *ONLY)
check("settings a phone holds otherwise: told, with both values",
      'settings differ from the recording: kWidget_bg_data {"data":"YQ"} → {"data":"YQ=="}' in result.stdout, result.stdout + result.stderr)

# The audit's JUnit cases carry the time their surface took as well.
audit_junit = os.path.join(work, "audit.xml")
run("audit", *ONLY, "--junit", audit_junit)
audit_case = ElementTree.parse(audit_junit).getroot().find("./testsuite/testcase")
check("each audit JUnit case has the time its surface took", audit_case is not None and float(audit_case.get("time")) > 0,
      audit_case.get("time") if audit_case is not None else "no case")

# A count and its noun agree: one activity is "1 user activity", any other count "user activities".
import re
said = re.search(r"^(\d+) user (activity|activities) handed", run("locked").stdout, re.M)
check("the locked extension's activities counted with the plural rule",
      said is not None and said.group(2) == ("activity" if said.group(1) == "1" else "activities"), said.group(0) if said else "no line")

check.finish()
