#!/usr/bin/env python3
"""The tool's own loop, side by side for one or more builds: a cold `quorvel --json widget timeline`
against `/bin/true`, the medium widget drawn to PNG against `rsvg-convert` of the tool's own SVG, and
(with --verify) `snapshot verify` of the default set against one cold render. Every command of a round
runs once, in an order that turns each round, so that a busy machine weighs on all of them alike.
Prints medians of the wall time and of the CPU time the process and its children took (the steadier
figure when others load the machine), and each build's ratios to its reference.

    python3 bench/tool_loop.py [--rounds N] [--verify N] BIN_DIR [BIN_DIR...]
"""
import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def timed(argv, env=None):
    """(wall ms, CPU ms of the process and all it waited for) of one run, which must succeed."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    run = subprocess.run(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wall = (time.perf_counter() - start) * 1000
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if run.returncode != 0:
        sys.exit(f"{' '.join(argv)} failed ({run.returncode}): {run.stderr.decode(errors='replace').strip()[-300:]}")
    cpu = (after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime) * 1000
    return wall, cpu


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("bins", nargs="+", help="build/bin folders to compare")
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--verify", type=int, default=0, metavar="N", help="rounds of snapshot verify (default none)")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="quorvel-loop-bench-")
    try:
        phone = os.path.join(work, "phone")
        first = os.path.join(args.bins[0], "quorvel")
        subprocess.run([first, "--device", phone, "settings", "set", "kWidget_devices", '["0.5","1","2","3"]'], check=True, capture_output=True)
        svg = os.path.join(work, "medium.svg")
        subprocess.run([first, "--device", phone, "widget", "render", "--kind", "Quorvel_Widget", "--family", "systemMedium", "--out", svg],
                       check=True, capture_output=True)
        commands = {"/bin/true": ["/bin/true"], "rsvg-convert": ["rsvg-convert", "-w", "1014", "-h", "474", "-o", os.path.join(work, "rsvg.png"), svg]}
        for i, folder in enumerate(args.bins):
            quorvel = os.path.join(folder, "quorvel")
            commands[f"timeline {i}"] = [quorvel, "--device", phone, "--json", "widget", "timeline", "--kind", "Quorvel_Widget"]
            commands[f"png {i}"] = [quorvel, "--device", phone, "widget", "render", "--kind", "Quorvel_Widget", "--family", "systemMedium",
                                    "--out", os.path.join(work, f"medium-{i}.png")]
        figures = {name: [] for name in commands}
        names = list(commands)
        for round_ in range(args.rounds):
            turn = round_ % len(names)
            for name in names[turn:] + names[:turn]:
                figures[name].append(timed(commands[name]))
        verify = {}
        if args.verify:
            references = os.path.join(work, "references")
            subprocess.run([first, "--device", phone, "snapshot", "record", references], check=True, capture_output=True)
            for round_ in range(args.verify):
                order = list(enumerate(args.bins))
                for i, folder in order[round_ % len(order):] + order[:round_ % len(order)]:
                    verify.setdefault(i, []).append(timed([os.path.join(folder, "quorvel"), "--device", phone, "snapshot", "verify", references]))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    def median(name, which):
        return statistics.median(f[which] for f in figures[name])

    print("| build | what | wall ms | CPU ms | reference | ratio (wall) | ratio (CPU) |")
    print("|---|---|---|---|---|---|---|")
    for i, folder in enumerate(args.bins):
        rows = [(f"timeline {i}", "cold `widget timeline`", "/bin/true"), (f"png {i}", "medium PNG", "rsvg-convert")]
        for name, what, reference in rows:
            wall, cpu = median(name, 0), median(name, 1)
            print(f"| {folder} | {what} | {wall:.1f} | {cpu:.1f} | {reference} {median(reference, 0):.1f} / {median(reference, 1):.1f} | "
                  f"{wall / median(reference, 0):.2f}x | {cpu / median(reference, 1):.2f}x |")
        if i in verify:
            wall = statistics.median(v[0] for v in verify[i])
            cpu = statistics.median(v[1] for v in verify[i])
            render_wall, render_cpu = median(f"png {i}", 0), median(f"png {i}", 1)
            print(f"| {folder} | `snapshot verify`, 78 surfaces | {wall:.1f} | {cpu:.1f} | its cold render {render_wall:.1f} / {render_cpu:.1f} | "
                  f"{wall / render_wall:.1f}x | {cpu / render_cpu:.1f}x |")


if __name__ == "__main__":
    main()
