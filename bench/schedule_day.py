#!/usr/bin/env python3
"""How long `quorvel widget schedule` takes to play a day of the phone's reloads (goal: under a
second), next to one cold `quorvel widget timeline` in the same run: the day asks the extension for
one timeline and plays the rest on the virtual clock. Prints a Markdown table of medians.

    python3 bench/schedule_day.py [build/bin] [rounds]
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

bin_dir = sys.argv[1] if len(sys.argv) > 1 else "build/bin"
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 9
quorvel = os.path.join(bin_dir, "quorvel")
work = tempfile.mkdtemp(prefix="quorvel-day-bench-")
env = dict(os.environ, QUORVEL_DEVICE=os.path.join(work, "phone"))
# A day with something for every rule: settings saved, requests in the foreground and background,
# a change of the system.
EVENTS = "7:10=settings:2,7:15=reload-background,12:00=settings:1,12:30=reload-foreground,18:00=language,21:00=settings:2"


def timed(args):
    start = time.perf_counter()
    subprocess.run([quorvel, *args], env=env, check=True, capture_output=True, timeout=60)
    return (time.perf_counter() - start) * 1000


try:
    timed(["widget", "list"])  # the phone's folder is made once, not in a measured run
    rows = []
    for hours, budget in ((24, 40), (24 * 7, 40), (24, 1440)):
        days, timelines = [], []
        for _ in range(rounds):
            days.append(timed(["--reload-budget", str(budget), "widget", "schedule", "--hours", str(hours), "--event", EVENTS]))
            timelines.append(timed(["widget", "timeline", "--kind", "Quorvel_Widget"]))
        rows.append((hours, budget, statistics.median(days), statistics.median(timelines)))
finally:
    shutil.rmtree(work, ignore_errors=True)

print("| what | measured | reference | ratio | goal |")
print("|---|---|---|---|---|")
for hours, budget, day, timeline in rows:
    print(f"| `quorvel --reload-budget {budget} widget schedule --hours {hours}` with six events | {day:.1f} ms | "
          f"cold `quorvel widget timeline` {timeline:.1f} ms | {day / timeline:.2f}x | {'under 1 s' if hours == 24 else ''} |")
