#!/usr/bin/env python3
"""Runs the whole-process benchmarks once and prints the figures that matter, as medians and as
ratios to the reference measured in the same run, in a Markdown table.

    python3 bench/report.py [build/bin]
"""
import json
import os
import subprocess
import sys

bin_dir = sys.argv[1] if len(sys.argv) > 1 else "build/bin"
wanted = ["BM_BinTrue", "BM_WidgetTimelineMemoryWatch", "BM_QuorvelWidgetList", "BM_WrapperWidgetList", "BM_QuorvelWidgetTimeline", "BM_WidgetExtensionTimeline", "BM_WidgetExtensionView",
          "BM_QuorvelRenderMediumPNG", "BM_RsvgConvertMediumPNG", "BM_QuorvelSnapshotVerify", "BM_QuorvelRenderMedium20000Labels",
          "BM_ShareMiB/1/", "BM_ShareMiB/256/", "BM_ShareWithOverlayMiB/256/", "BM_CpMiB/256/"]
pattern = "|".join(wanted)  # "BM_ShareMiB/1/" is the 1 MiB share only
print(f"running {bin_dir}/process_bench (a few minutes)...", file=sys.stderr)
run = subprocess.run([os.path.join(bin_dir, "process_bench"), f"--benchmark_filter={pattern}", "--benchmark_format=json"],
                     capture_output=True, text=True)
if run.returncode != 0:
    sys.exit(f"process_bench failed: {run.stderr.strip().splitlines()[-1:] or run.returncode}")
medians = {}
for b in json.loads(run.stdout)["benchmarks"]:
    if b.get("aggregate_name") == "median":
        name = b["run_name"].split("/iterations")[0].split("/repeats")[0]
        medians[name] = {"ms": b["real_time"], "MiB": b.get("peak_kB", 0) / 1024, "measured": b.get("measured_ms"),
                         "unmeasured": b.get("unmeasured_ms"), "ratio": b.get("ratio")}


def get(name, field="ms"):
    return medians.get(name, {}).get(field)


def fmt(value, unit):
    return "n/a" if value is None else (f"{value:.1f} {unit}" if unit else f"{value:.2f}x")


def ratio(a, b):
    return None if a is None or not b else a / b


rows = [
    ("cold `quorvel --json widget timeline`", fmt(get("BM_QuorvelWidgetTimeline"), "ms"), "`/bin/true` " + fmt(get("BM_BinTrue"), "ms"),
     fmt(ratio(get("BM_QuorvelWidgetTimeline"), get("BM_BinTrue")), ""), "at most 6x"),
    ("`./quorvel widget list` when nothing changed", fmt(get("BM_WrapperWidgetList"), "ms"),
     "`build/bin/quorvel widget list` " + fmt(get("BM_QuorvelWidgetList"), "ms"),
     fmt(ratio(get("BM_WrapperWidgetList"), get("BM_QuorvelWidgetList")), ""), "at most 1.5x"),
    ("the widget extension's timeline request alone", fmt(get("BM_WidgetExtensionTimeline"), "ms"), "`/bin/true`",
     fmt(ratio(get("BM_WidgetExtensionTimeline"), get("BM_BinTrue")), ""), "at most 3x"),
    ("the timeline request with the launcher reading its memory", fmt(get("BM_WidgetTimelineMemoryWatch", "measured"), "ms"),
     "the same unmeasured, in turn " + fmt(get("BM_WidgetTimelineMemoryWatch", "unmeasured"), "ms"),
     fmt(get("BM_WidgetTimelineMemoryWatch", "ratio"), ""), "at most 1.1x"),
    ("peak memory of a medium view request", fmt(get("BM_WidgetExtensionView", "MiB"), "MiB"), "", "", "at most 12 MiB"),
    ("the medium widget drawn to PNG by the tool", fmt(get("BM_QuorvelRenderMediumPNG"), "ms"),
     "`rsvg-convert` of our SVG " + fmt(get("BM_RsvgConvertMediumPNG"), "ms"),
     fmt(ratio(get("BM_QuorvelRenderMediumPNG"), get("BM_RsvgConvertMediumPNG")), ""), "at most 0.8x"),
    ("`snapshot verify` of the default set (78 surfaces)", fmt(get("BM_QuorvelSnapshotVerify"), "ms"),
     "cold `quorvel widget render --out` of the medium widget " + fmt(get("BM_QuorvelRenderMediumPNG"), "ms"),
     fmt(ratio(get("BM_QuorvelSnapshotVerify"), get("BM_QuorvelRenderMediumPNG")), ""), "at most 30x"),
    ("sharing a 256 MiB file", fmt(get("BM_ShareMiB/256"), "ms") + ", peak " + fmt(get("BM_ShareMiB/256", "MiB"), "MiB"),
     "`cp` " + fmt(get("BM_CpMiB/256"), "ms"), fmt(ratio(get("BM_ShareMiB/256"), get("BM_CpMiB/256")), ""),
     "at most 1.1x and 16 MiB, flat (1 MiB share: peak " + fmt(get("BM_ShareMiB/1", "MiB"), "MiB") + ")"),
    ("the same, with the overlay laid out for `--out`", fmt(get("BM_ShareWithOverlayMiB/256"), "ms"), "`cp`",
     fmt(ratio(get("BM_ShareWithOverlayMiB/256"), get("BM_CpMiB/256")), ""), "(for reference)"),
    ("a medium render with 20,000 labels", fmt(get("BM_QuorvelRenderMedium20000Labels"), "ms") + ", peak " +
     fmt(get("BM_QuorvelRenderMedium20000Labels", "MiB"), "MiB"), "", "", "at most 1.5 s and 64 MiB"),
]
print("| what | measured | reference | ratio | goal |")
print("|---|---|---|---|---|")
for row in rows:
    print("| " + " | ".join(row) + " |")
