#!/usr/bin/env python3
"""The peak memory of the extension behind every surface the phone delivers, on every screen of the
platform's size table, against the limit of its kind: one `quorvel --json snapshot record` of all of
them into a scratch folder, whose manifest lists each surface's peak. Prints a Markdown table: a row
per surface (the largest peak of its languages), a column per screen, the limit last.

    python3 bench/extension_memory.py [build/bin]
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

bin_dir = sys.argv[1] if len(sys.argv) > 1 else "build/bin"
# Every screen of the platform's widget size table, largest first.
screens = ["430x932", "428x926", "414x896", "414x736", "393x852", "390x844", "375x812", "360x780", "375x667"]
work = tempfile.mkdtemp(prefix="quorvel-memory-bench-")
try:
    env = dict(os.environ, QUORVEL_DEVICE=os.path.join(work, "phone"))
    folder = os.path.join(work, "snapshots")
    run = subprocess.run([os.path.join(bin_dir, "quorvel"), "--json", "snapshot", "record", folder, "--screens", ",".join(screens)],
                         env=env, capture_output=True, text=True, timeout=1800)
    if run.returncode != 0:
        sys.exit(f"snapshot record failed: {run.stderr.strip()}")
    with open(os.path.join(folder, "snapshots.json")) as f:
        manifest = json.load(f)
    peaks, limits, order = {}, {}, []
    for name, memory in manifest["memory"].items():
        screen, slug = name.split("/", 1)
        with open(os.path.join(folder, name + ".json")) as f:
            described = json.load(f)
        surface = f"{described['surface']} {described['variant']}"
        if surface not in order:
            order.append(surface)
        key = (surface, screen)
        peaks[key] = max(peaks.get(key, 0), memory["peakMB"])
        limits[surface] = (memory["extension"], memory["limitMB"])
finally:
    shutil.rmtree(work, ignore_errors=True)

print("| surface (extension) | " + " | ".join(screens) + " | limit |")
print("|---|" + "---|" * len(screens) + "---|")
worst = 0.0
for surface in order:
    extension, limit = limits[surface]
    cells = []
    for screen in screens:
        peak = peaks.get((surface, screen))
        cells.append("" if peak is None else f"{peak:.1f}")
        if peak is not None and limit:
            worst = max(worst, peak / limit)
    print(f"| {surface} ({extension}) | " + " | ".join(cells) + f" | {'none known' if limit is None else f'{limit:g} MB'} |")
print(f"\nPeaks in MB (mebibytes), the largest of the shipped languages; the closest to a limit: {worst:.0%} of it.")
