#!/usr/bin/env python3
"""`quorvel snapshot verify` of the default set (three screens, the shipped languages, three
appearances) whole and on four shards (--shard K/4), one after the other in this one run, on one
fresh phone with the reference settings: each shard's time as a share of the whole run's. Medians
of a few runs each. Exit 1 when a shard takes more than 30% of the whole.

    python3 bench/shard_bench.py [build/bin] [RUNS]
"""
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
work = tempfile.mkdtemp(prefix="quorvel-shard-bench-")
env = {k: v for k, v in os.environ.items() if not k.startswith(("TEST_", "GTEST_"))}
env["QUORVEL_DEVICE"] = os.path.join(work, "phone")
subprocess.run([quorvel, "settings", "set", "kWidget_devices", '["0.5","1","2","3"]'], env=env, check=True, capture_output=True)
references = os.path.join(work, "references")
subprocess.run([quorvel, "snapshot", "record", references], env=env, check=True, capture_output=True)


def timed(args):
    times = []
    for _ in range(runs):
        start = time.monotonic()
        result = subprocess.run([quorvel, "snapshot", "verify", references, *args], env=env, capture_output=True, text=True)
        times.append(time.monotonic() - start)
        if result.returncode != 0:
            sys.exit(f"verify {' '.join(args)} failed: {result.stdout[-300:]} {result.stderr}")
    return statistics.median(times)


whole = timed([])
shards = [timed(["--shard", f"{k}/4"]) for k in range(1, 5)]
print(f"whole run: {whole:.2f} s (median of {runs})")
for k, t in enumerate(shards, 1):
    print(f"shard {k}/4: {t:.2f} s, {100 * t / whole:.0f}% of the whole")
shutil.rmtree(work, ignore_errors=True)
worst = max(shards) / whole
print(f"largest shard: {100 * worst:.0f}% of the whole (at most 30%)")
sys.exit(0 if worst <= 0.30 else 1)
