#!/usr/bin/env python3
"""Random suites made by Python's plistlib (every type, edge values, deep and wide shapes, both
formats) are read and rewritten by the device tool (one key set), then read again by plistlib:
every original value must come back equal, and the new key beside them.
    plist_differential.py QUORVEL [--cases N] [--seed S]"""
import argparse
import datetime
import os
import plistlib
import random
import subprocess
import sys
import tempfile

sys.setrecursionlimit(20000)
parser = argparse.ArgumentParser()
parser.add_argument("quorvel")
parser.add_argument("--cases", type=int, default=120)
parser.add_argument("--seed", type=int, default=20261213)
args = parser.parse_args()
rng = random.Random(args.seed)

EDGE_INTS = [0, 1, -1, 255, 256, 65535, 65536, 2**31 - 1, 2**31, 2**32 - 1, 2**32, 2**63 - 1, -2**63, 2**63, 2**64 - 1]
EDGE_REALS = [0.0, -0.0, 1.5, -2.25, 1e-300, 1e300, 5e-324, float("inf"), float("-inf"), 0.1]
EDGE_DATES = [datetime.datetime(1, 1, 1), datetime.datetime(1901, 12, 13, 20, 45, 52), datetime.datetime(1931, 12, 31, 23, 59, 59),
              datetime.datetime(2000, 12, 31, 23, 59, 59, 999999), datetime.datetime(2001, 1, 1),
              datetime.datetime(2069, 1, 1, 0, 0, 1), datetime.datetime(9999, 12, 31, 23, 59, 59)]
ALPHABET = "abc澄屿📷é\u00a0 \t\n<>&\"'"


def text(binary):
    chars = [rng.choice(ALPHABET) for _ in range(rng.randint(0, 12))]
    if binary and rng.random() < 0.2:
        chars.insert(0, "\x00")  # plistlib's XML writer refuses control characters
    return "".join(chars)


def scalar(binary):
    kind = rng.randrange(7)
    if kind == 0:
        return text(binary)
    if kind == 1:
        value = rng.choice(EDGE_INTS) if rng.random() < 0.7 else rng.randint(-2**63, 2**63 - 1)
        return value if binary or value < 2**63 else value - 2**63  # XML integers stop at 2^63 - 1 in plistlib
    if kind == 2:
        return rng.choice(EDGE_REALS) if rng.random() < 0.6 else rng.uniform(-1e6, 1e6)
    if kind == 3:
        return rng.random() < 0.5
    if kind == 4:
        date = rng.choice(EDGE_DATES) if rng.random() < 0.6 else datetime.datetime(rng.randint(1, 9999), rng.randint(1, 12), rng.randint(1, 28),
                                                                                    rng.randint(0, 23), rng.randint(0, 59), rng.randint(0, 59),
                                                                                    rng.randint(0, 999999))
        return date if binary else date.replace(microsecond=0)  # XML dates hold whole seconds
    return bytes(rng.randrange(256) for _ in range(rng.randint(0, 40)))


def value(depth, binary):
    if depth > 4 or rng.random() < 0.5:
        return scalar(binary)
    if rng.random() < 0.5:
        return [value(depth + 1, binary) for _ in range(rng.randint(0, 6))]
    return {text(binary): value(depth + 1, binary) for _ in range(rng.randint(0, 6))}


def deep(levels, binary):
    v = scalar(binary)
    for _ in range(levels):
        v = [v] if rng.random() < 0.5 else {"k": v}
    return v


device = tempfile.mkdtemp(prefix="quorvel-differential-")
env = dict(os.environ, QUORVEL_DEVICE=device)
subprocess.run([args.quorvel, "settings", "show"], env=env, check=True, capture_output=True)
suite = os.path.join(device, "Containers/Shared/AppGroup/group.quorvel/Library/Preferences/group.quorvel.plist")
os.makedirs(os.path.dirname(suite), exist_ok=True)

failures = []
for case in range(args.cases):
    binary = case % 2 == 0
    shape = case % 6
    if shape == 4:
        top = {"deep": deep(rng.randint(100, 900), binary)}
    elif shape == 5:
        top = {"wide": [scalar(binary) for _ in range(rng.randint(1000, 5000))]}
    else:
        top = {text(binary): value(0, binary) for _ in range(rng.randint(1, 8))}
    top.pop("written", None)
    original = plistlib.dumps(top, fmt=plistlib.FMT_BINARY if binary else plistlib.FMT_XML, sort_keys=False)
    with open(suite, "wb") as f:
        f.write(original)
    # What the file holds, as plistlib reads it: far dates do not survive plistlib's own round trip
    # to the microsecond, since it stores them as seconds in a double.
    expected = dict(plistlib.loads(original), written=True)
    proc = subprocess.run([args.quorvel, "settings", "set", "written", "true"], env=env, capture_output=True)
    if proc.returncode != 0:
        failures.append(f"case {case}: settings set exit {proc.returncode}: {proc.stderr!r}")
        continue
    with open(suite, "rb") as f:
        back = plistlib.load(f)
    if back != expected:
        # NaN never equals itself, but none is generated; anything else that differs is a fault.
        failures.append(f"case {case} ({'binary' if binary else 'XML'}): rewritten suite differs")

for failure in failures[:20]:
    print("FAIL:", failure)
print(f"{args.cases - len(failures)} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
