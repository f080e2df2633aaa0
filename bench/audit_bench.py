#!/usr/bin/env python3
"""`quorvel --json audit` of every surface (three screens, the shipped languages, every appearance of
the default system and each family's placeholder: the defaults) timed next to `quorvel snapshot verify` of the same surfaces, on one fresh phone with
the reference settings. Medians of a few runs; a figure to report, not a test.

    python3 bench/audit_bench.py [build/bin] [RUNS]
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

bin_dir = sys.argv[1] if len(sys.argv) > 1 else "build/bin"
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
quorvel = os.path.join(bin_dir, "quorvel")
work = tempfile.mkdtemp(prefix="quorvel-audit-bench-")
env = dict(os.environ, QUORVEL_DEVICE=os.path.join(work, "phone"))
subprocess.run([quorvel, "settings", "set", "kWidget_devices", '["0.5","1","2","3"]'], env=env, check=True, capture_output=True)
references = os.path.join(work, "references")
subprocess.run([quorvel, "snapshot", "record", references], env=env, check=True, capture_output=True)


def timed(args, ok):
    times = []
    for _ in range(runs):
        start = time.monotonic()
        done = subprocess.run([quorvel, *args], env=env, capture_output=True, text=True)
        times.append(time.monotonic() - start)
        if done.returncode not in ok:
            sys.exit(f"{' '.join(args)} failed ({done.returncode}): {done.stderr.strip()[-300:]}")
    return statistics.median(times)


verify = timed(["snapshot", "verify", references], (0,))
audit = timed(["--json", "audit"], (0, 1))  # 1: our surfaces have findings
with open(os.path.join(references, "snapshots.json"), encoding="utf-8") as f:
    surfaces = len(json.load(f)["surfaces"])
print("| what | median of %d runs |" % runs)
print("|---|---|")
print(f"| `quorvel snapshot verify` of {surfaces} surfaces | {verify:.1f} s |")
print(f"| `quorvel --json audit` of the same surfaces | {audit:.1f} s ({audit / verify:.2f}x verify) |")
shutil.rmtree(work, ignore_errors=True)
