#!/usr/bin/env python3
"""Settings files cross between the device tool and another program (Python's plistlib) both ways."""
import datetime
import json
import os
import plistlib
import subprocess
import sys
import tempfile

quorvel = sys.argv[1]
device = tempfile.mkdtemp(prefix="quorvel-interop-")
env = dict(os.environ, QUORVEL_DEVICE=device)


def run(*args):
    out = subprocess.run([quorvel, "--json", *args], env=env, check=True, capture_output=True, text=True).stdout
    return json.loads(out)


run("settings", "show")  # makes the phone
suite = os.path.join(device, "Containers/Shared/AppGroup/group.quorvel/Library/Preferences/group.quorvel.plist")
os.makedirs(os.path.dirname(suite), exist_ok=True)
values = {"kWidget_bg_color": "2", "kWidget_devices": ["0.5", "1", "2", "3"], "n": 7, "r": 2.5, "b": True,
          "d": b"\x00\x01", "when": datetime.datetime(2024, 5, 1, 12, 0, 0),
          "old": datetime.datetime(1990, 5, 1, 12, 0, 0, 250000)}
failures = []
for fmt in (plistlib.FMT_BINARY, plistlib.FMT_XML):
    with open(suite, "wb") as f:
        plistlib.dump(values, f, fmt=fmt)
    shown = run("settings", "show")["values"]
    expected = {"kWidget_bg_color": "2", "kWidget_devices": ["0.5", "1", "2", "3"], "n": 7, "r": 2.5, "b": True,
                "d": {"data": "AAE="}, "when": {"date": 1714564800.0},
                "old": {"date": 641563200.25 if fmt == plistlib.FMT_BINARY else 641563200.0}}  # XML dates hold whole seconds
    if shown != expected:
        failures.append(f"{fmt}: read {shown}")

run("settings", "set", "kWidget_devices", '["1","2"]')
run("settings", "set", "when", '{"date": 1714564800}')
run("settings", "set", "neg", "-5")
with open(suite, "rb") as f:
    head = f.read(8)
    f.seek(0)
    back = plistlib.load(f)
if not head.startswith(b"bplist"):
    failures.append("the tool did not write a binary property list")
if back["kWidget_devices"] != ["1", "2"] or back["kWidget_bg_color"] != "2" or back["neg"] != -5:
    failures.append(f"plistlib read back {back}")
if back["when"].replace(tzinfo=None) != datetime.datetime(2024, 5, 1, 12, 0, 0):
    failures.append(f"date read back as {back['when']}")

for failure in failures:
    print("FAIL:", failure)
print(f"{2 - min(2, len(failures))} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
