#!/usr/bin/env python3
"""Compiles every source of the project's libraries and programs on its own, front end only
(-fsyntax-only), with the commands a build configured with -DQUORVEL_UNITY=OFF would use.

The libraries are built in batches, where a file can lean on an include that an earlier file of
its batch made; a build without batches (an option users have) would then fail. This finds such a
file without paying for a whole second build: no code is generated.

    scripts/check-includes.py BUILD_DIR     BUILD_DIR configured with -DQUORVEL_UNITY=OFF

Exits 1 naming each file that does not compile alone, with the compiler's first lines.
"""
import concurrent.futures
import json
import os
import shlex
import subprocess
import sys

# Never batched, and compiled alone by every build anyway.
ALONE_ALREADY = ("tests/", "bench/", "fuzz/")
# Options that name outputs: the front end writes none.
DROPPED_WITH_VALUE = {"-o", "-MF", "-MT", "-MQ"}
DROPPED = {"-c", "-MD", "-MMD"}


def front_end_only(command):
    words = shlex.split(command)
    kept, skip = [], False
    for word in words:
        if skip:
            skip = False
        elif word in DROPPED_WITH_VALUE:
            skip = True
        elif word not in DROPPED:
            kept.append(word)
    return kept + ["-fsyntax-only"]


def check(entry):
    result = subprocess.run(front_end_only(entry["command"]), cwd=entry["directory"], capture_output=True, text=True)
    return entry["file"], result.returncode, result.stderr


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: scripts/check-includes.py BUILD_DIR (configured with -DQUORVEL_UNITY=OFF)")
    build = os.path.abspath(sys.argv[1])
    source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    if any("/Unity/unity_" in e["file"] for e in entries):
        sys.exit(f"{build} is configured with batches: configure it with -DQUORVEL_UNITY=OFF")
    wanted = []
    for entry in entries:
        relative = os.path.relpath(entry["file"], source)
        # Sources the build generates are left out: they do not exist before it runs.
        if relative.startswith("..") or relative.startswith(ALONE_ALREADY) or entry["file"].startswith(build + os.sep):
            continue
        wanted.append(entry)
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        for file, status, errors in pool.map(check, wanted):
            if status != 0:
                failed += 1
                print(f"{os.path.relpath(file, source)} does not compile on its own:")
                print("\n".join(errors.splitlines()[:12]))
    print(f"{len(wanted)} sources compiled on their own, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
