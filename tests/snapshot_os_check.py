#!/usr/bin/env python3
"""References keep verifying on the system they were drawn on when the default system moves on:
`snapshot verify` draws on the manifest's system, and says so when the phone names another.
    snapshot_os_check.py QUORVEL"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

from checks import Checks

quorvel = sys.argv[1]
check = Checks()
work = tempfile.mkdtemp(prefix="quorvel-snapshot-os-")
env = dict(os.environ, QUORVEL_DEVICE=os.path.join(work, "phone"))
# One widget family on one screen in one appearance: its picture and its placeholder, both languages.
NARROW = ["--screens", "390x844", "--appearances", "light", "--only", "390x844/Quorvel_Widget-systemSmall*"]


def run(*args):
    return subprocess.run([quorvel, *args], env=env, capture_output=True, text=True, timeout=300)


def manifest(folder):
    with open(os.path.join(folder, "snapshots.json"), encoding="utf-8") as f:
        return json.load(f)


try:
    old = os.path.join(work, "recorded-on-18")
    recorded = run("--os", "18.0", "snapshot", "record", old, *NARROW)
    check("a record on iOS 18.0", recorded.returncode == 0, recorded.stderr)
    check("its manifest names iOS 18.0", manifest(old).get("os") == "18.0", repr(manifest(old).get("os")))
    check("its placeholders are references too", any(n.endswith("_placeholder-en") for n in manifest(old)["surfaces"]),
          repr(manifest(old)["surfaces"]))
    default = os.path.join(work, "recorded-by-default")
    check("a record without --os is on iOS 26.0", run("snapshot", "record", default, *NARROW).returncode == 0 and manifest(default).get("os") == "26.0",
          repr(manifest(default).get("os")))

    # (what, command line, exit, said)
    CASES = [
        ("verify without --os: on the manifest's system", ["snapshot", "verify", old, *NARROW], 0, "the system version differs from the recording: iOS 18.0 → 26.0; drawn on the recorded one"),
        ("verify with --os 18.0: nothing to say", ["--os", "18.0", "snapshot", "verify", old, *NARROW], 0, None),
        ("verify of a default record without --os: nothing to say", ["snapshot", "verify", default, *NARROW], 0, None),
    ]
    for what, args, status, said in CASES:
        result = run(*args)
        out = result.stdout + result.stderr
        check(f"{what}: exit {status}", result.returncode == status, f"{result.returncode} {out[-400:]}")
        if said:
            check(f"{what}: says so", said in out, out[-400:])
        else:
            check(f"{what}: says nothing of another system", "system version differs" not in out, out[-400:])

    # A manifest naming a system that is none: one line that says so, not a phone on version 0.
    damaged = os.path.join(work, "damaged")
    shutil.copytree(old, damaged)
    data = manifest(damaged)
    data["os"] = "not a version"
    with open(os.path.join(damaged, "snapshots.json"), "w", encoding="utf-8") as f:
        json.dump(data, f)
    result = run("snapshot", "verify", damaged, *NARROW)
    check("a manifest naming no system version: exit 1, one line naming it",
          result.returncode == 1 and len(result.stderr.strip().splitlines()) == 1 and "not a version" in result.stderr, result.stderr[-300:])
finally:
    shutil.rmtree(work, ignore_errors=True)

check.finish()
