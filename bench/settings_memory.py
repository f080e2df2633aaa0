#!/usr/bin/env python3
"""Peak memory of `quorvel settings show`, text and --json, as a ratio to the suite file's size.

The peak is what /usr/bin/time -f %M reports for the program: a small parent, so nothing of this
script's own memory counts (a forked child's peak starts from its parent's). The figure is the
growth: the peak less that of the same command on a suite of the host settings alone, per byte of
the file. The goal is at most 2 for every suite.
    settings_memory.py QUORVEL [--runs N]"""
import argparse
import os
import plistlib
import random
import shutil
import subprocess
import tempfile

HOST = {"kWidget_bg_color": "2", "kWidget_devices": ["0.5", "1", "2", "3"]}


def strings_suite(count):
    return dict(HOST, many=[f"lens-label-{i}" for i in range(count)])


def large_value_suite():
    return dict(HOST, blob=random.Random(29).randbytes(64 * 1024 * 1024))


SUITES = [
    ("40,000 short strings", lambda: strings_suite(40000)),
    ("400,000 short strings", lambda: strings_suite(400000)),
    ("400,000 keys", lambda: dict(HOST, **{f"key-{i}": f"v{i}" for i in range(400000)})),
    ("400,000 Cyrillic keys", lambda: dict(HOST, **{f"ключ-{i}": f"v{i}" for i in range(400000)})),
    ("one 64 MiB data value", large_value_suite),
]


def make_phone(root, name, value):
    phone = os.path.join(root, name)
    prefs = os.path.join(phone, "Containers/Shared/AppGroup/group.quorvel/Library/Preferences")
    os.makedirs(prefs)
    path = os.path.join(prefs, "group.quorvel.plist")
    with open(path, "wb") as f:
        f.write(plistlib.dumps(value, fmt=plistlib.FMT_BINARY))
    return phone, os.path.getsize(path)


def peak_kilobytes(quorvel, phone, mode, runs):
    """The lowest of `runs` peaks: other programs on the machine only ever add to one."""
    peaks = []
    for _ in range(runs):
        proc = subprocess.run(["/usr/bin/time", "-f", "%M", quorvel, "--device", phone, *mode, "settings", "show"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=600)
        if proc.returncode != 0:
            raise SystemExit(f"settings show failed: {proc.stderr.decode(errors='replace')[-300:]}")
        peaks.append(int(proc.stderr.decode().strip().splitlines()[-1]))
    return min(peaks)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("quorvel")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    root = tempfile.mkdtemp(prefix="quorvel-bench-settings-")
    try:
        plain, _ = make_phone(root, "host", HOST)
        print(f"{'suite':24} {'mode':6} {'file kB':>9} {'peak kB':>9} {'growth kB':>10} {'growth/file':>12}")
        for name, value in SUITES:
            phone, size = make_phone(root, name.replace(" ", "-").replace(",", ""), value())
            for mode in ([], ["--json"]):
                base = peak_kilobytes(args.quorvel, plain, mode, args.runs)
                peak = peak_kilobytes(args.quorvel, phone, mode, args.runs)
                growth = peak - base
                print(f"{name:24} {'json' if mode else 'text':6} {size / 1024:9.0f} {peak:9d} {growth:10d} {growth * 1024 / size:12.2f}")
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
