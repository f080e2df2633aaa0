#!/usr/bin/env python3
"""The tool's small words, a row each: CLI11's own phrasing never reaches the user, every value the
tool knows has a did-you-mean, an old system says why a list is empty, counts take the singular for
one, and memory below one MB is told in kB.

    cli_words.py QUORVEL_BINARY
"""
import json
import os
import re
import subprocess
import sys

from checks import Checks, scratch_root

quorvel = sys.argv[1]
work = scratch_root("quorvel-cli-words-")
env = {k: v for k, v in os.environ.items() if not k.startswith(("TEST_", "GTEST_", "NO_COLOR"))}
env["QUORVEL_DEVICE"] = os.path.join(work, "phone")
check = Checks()


def run(*args):
    return subprocess.run([quorvel, *args], env=env, capture_output=True, text=True, timeout=120)


RENDER = ["widget", "render", "--kind", "Quorvel_Widget", "--family", "systemMedium"]
# (what, arguments, exit status, what stderr says, what it must not say)
ROWS = [
    ("an option given twice", ["--screen", "390x844", "--screen", "375x667", "widget", "list"], 2, "--screen given twice", "At Most"),
    ("an option given three times", ["--os", "17.0", "--os", "18.0", "--os", "18.1", "widget", "list"], 2, "--os given 3 times", "required but"),
    ("a mistyped family", ["widget", "render", "--kind", "Quorvel_Widget", "--family", "systemMediun"], 2, "did you mean 'systemMedium'?", "not in"),
    ("a mistyped appearance", [*RENDER, "--appearance", "drak"], 2, "did you mean 'dark'?", "not in"),
    ("a mistyped rendering mode", [*RENDER, "--rendering", "vibrnat"], 2, "did you mean 'vibrant'?", "not in"),
    ("a mistyped extension", ["intent", "list", "--extension", "lockd"], 2, "did you mean 'locked'?", "not in"),
    ("a mistyped appearance in a list", ["snapshot", "verify", work, "--appearances", "light,tinetd"], 2, "did you mean 'tinted'?", "expected appearances"),
    ("a mistyped record mode", ["snapshot", "verify", work, "--record", "mising"], 2, "did you mean 'missing'?", "not in"),
    ("a mistyped kind", ["widget", "render", "--kind", "Quorvel_Wigdet", "--family", "systemMedium"], 1, "did you mean 'Quorvel_Widget'?", "the bundle has no"),
]
for what, args, status, said, unsaid in ROWS:
    result = run(*args)
    check(f"{what}: exit {status}, one line that says {said!r}",
          result.returncode == status and said in result.stderr and unsaid not in result.stderr and result.stderr.count("\n") == 1,
          f"exit {result.returncode}: {result.stderr!r}")

# Below the widget extension's minimum system (17.0 in its Info.json) the list is empty, and says why.
result = run("--os", "16.0", "widget", "list")
check("--os 16.0 widget list: exit 0, says the widget extension needs iOS 17.0",
      result.returncode == 0 and "needs iOS 17.0 or later" in result.stdout + result.stderr, f"{result.returncode} {result.stderr!r} {result.stdout!r}")

# Counts of one take the singular.
result = run("widget", "schedule", "--hours", "1")
check("one hour and one entry in the singular", result.stdout.startswith("Quorvel_Widget over 1 hour: timelines of 1 entry,"), result.stdout[:200])

# Memory: the text's figure agrees with --json's peakMB, in kB below 1 MB.
text, answer = run("control", "press"), json.loads(run("--json", "control", "press").stdout)
peak = answer["memory"][0]["peakMB"]
shown = re.search(r"peak ([0-9.]+) (kB|MB)", text.stdout)
check("a peak below 1 MB is told in kB", shown and ((shown.group(2) == "kB") == (peak < 1)) and not re.search(r"peak 0 MB", text.stdout),
      f"{peak} {text.stdout!r}")

check.finish()
