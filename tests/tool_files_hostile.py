#!/usr/bin/env python3
"""The tool's own files, damaged or hostile: a snapshot manifest, an elements file, a node list. Each
row is what a careless tool or an attacker leaves in a references folder, and the one behaviour
expected: a clear line, nothing lost, no crash, no hang. Usage: tool_files_hostile.py QUORVEL"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

from checks import Checks, Tool

work = tempfile.mkdtemp(prefix="tool-files-")
tool = Tool(os.path.abspath(sys.argv[1]), os.path.join(work, "device"), timeout=120)
check = Checks()
ONE = ["--screens", "390x844", "--appearances", "light"]


def run(*args, timeout=None):
    done = tool(*args, timeout=timeout)
    return done.returncode, done.stdout + done.stderr


# One record for the whole script; each row damages a copy of it.
references = os.path.join(work, "references")
code, said = run("snapshot", "record", references, *ONE)
if code != 0:
    raise SystemExit(f"record failed: {said}")


def fresh(name):
    folder = os.path.join(work, name)
    shutil.rmtree(folder, ignore_errors=True)
    shutil.copytree(references, folder)
    return folder


def first_surface(folder):
    with open(os.path.join(folder, "snapshots.json"), encoding="utf-8") as f:
        return json.load(f)["surfaces"][0]


# A manifest damaged in a field record would not use itself, or naming paths outside the folder
# (which a narrowed record would keep, and every later verify fail on): record refuses rather than
# leave references behind that no manifest lists, and removes nothing; verify names the field.
for label, field, value, named in (("an os that is a number", "os", 18, '"os"'),
                                   ("a screen that climbs out", "screens", ["390x844", "../victim"], '"screens[1]"'),
                                   ("a surface that climbs out", "surfaces", ["390x844/../../victim"], '"surfaces[0]"'),
                                   ("a surface with an absolute path", "surfaces", ["/tmp/victim"], '"surfaces[0]"'),
                                   ("a surface that is its screen's parent", "surfaces", ["390x844/.."], '"surfaces[0]"'),
                                   ("a surface that is its screen's folder", "surfaces", ["390x844/."], '"surfaces[0]"'),
                                   ("more surfaces recorded than are drawn now", "surfaces", [f"390x844/gone-{i}" for i in range(40)], None),
                                   ("a surface of no screen", "surfaces", ["victim"], '"surfaces[0]"')):
    folder = fresh("damaged-manifest")
    manifest = json.load(open(os.path.join(folder, "snapshots.json")))
    manifest[field] = value
    json.dump(manifest, open(os.path.join(folder, "snapshots.json"), "w"))
    before = sorted(os.listdir(os.path.join(folder, "390x844")))
    if named is None:
        # Names the references no longer draw are told of beside those drawn, never more than them all.
        code, said = run("snapshot", "verify", folder)
        told = re.search(r"(\d+) of (\d+) surfaces differ", said)
        check(f"verify of {label}", code == 1 and told and int(told.group(1)) == 40 and int(told.group(2)) >= 40,
              f"exit {code}, said {said.strip()[-300:]!r}")
        continue
    for command in (["snapshot", "record", folder, *ONE, "--only", "390x844/view_finder-*"], ["snapshot", "verify", folder]):
        code, said = run(*command)
        check(f"{command[1]} over a manifest with {label}", code == 1 and named in said and said.count("\n") == 1
              and sorted(os.listdir(os.path.join(folder, "390x844"))) == before, f"exit {code}, said {said.strip()!r}")

# A FIFO in the manifest's place: refused at once, never waited on.
folder = os.path.join(work, "fifo")
os.makedirs(folder)
os.mkfifo(os.path.join(folder, "snapshots.json"))
try:
    code, said = run("snapshot", "record", folder, *ONE, timeout=60)
    check("a FIFO for a manifest: refused", code != 0 and "regular file" in said, f"exit {code}, said {said.strip()!r}")
except subprocess.TimeoutExpired:
    check("a FIFO for a manifest: record waited on it", False)

# Elements files: each row a reference elements file, and what verify must say of it; verify draws
# only the surface the file belongs to.
folder = fresh("elements")
surface = first_surface(folder)
ONLY = ["--only", surface]
elements_path = os.path.join(folder, surface + ".elements.json")
recorded = open(elements_path).read()
deep = '{"elements":[{"spoken":"x","deep":' + "[" * 1_000_000 + "]" * 1_000_000 + "}]}"
ROWS = [
    ("a spoken text that is a number", '{"elements":[{"spoken":5}]}', '"spoken": expected a string'),
    ("elements that are no list", '{"elements":{}}', '"elements": expected an array'),
    ("nested a million deep", deep, "nested more than"),
    ("larger than any elements file", '{"elements":[' + ",".join(["{}"] * 2_000_000) + "]}", "larger than"),
]
for name, text, expected in ROWS:
    with open(elements_path, "w") as out:
        out.write(text)
    code, said = run("snapshot", "verify", folder, *ONLY, timeout=180)
    check(f"elements file {name}", code == 1 and expected in said, f"exit {code}, expected {expected!r} in {said[-400:]!r}")
with open(elements_path, "w") as out:
    out.write(recorded)

# A node list nested a million deep is a difference, not a crash.
nodes_path = os.path.join(folder, surface + ".json")
recorded_nodes = open(nodes_path).read()
with open(nodes_path, "w") as out:
    out.write('{"size":' + "[" * 1_000_000 + "]" * 1_000_000 + "}")
code, said = run("snapshot", "verify", folder, *ONLY, timeout=180)
check("a node list nested a million deep: a difference", code == 1 and "node list" in said, f"exit {code}, said {said[-400:]!r}")
with open(nodes_path, "w") as out:
    out.write(recorded_nodes)
code, said = run("snapshot", "verify", folder, *ONLY)
check("the restored references verify", code == 0, said[-400:])
shutil.rmtree(work, ignore_errors=True)
check.finish()
