#!/usr/bin/env python3
"""Ctrl-C, SIGTERM or a closed terminal while a command works: its extensions stop at once, it
unwinds removing the temporary folders it made, and the signal then ends it. Each row stops a
command as soon as its first temporary folder appears, and finds the temporary folder empty.

    signal_unwind.py QUORVEL_BINARY
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from checks import Checks, scratch_root

quorvel = sys.argv[1]
check = Checks()
root = scratch_root("quorvel-signal-unwind-")
device = os.path.join(root, "phone")
env = dict(os.environ, QUORVEL_DEVICE=device)
ONE = "390x844/Quorvel_Widget-systemSmall_light-en"

# A reference set of one surface, recorded once, that each verify row copies.
references = os.path.join(root, "references")
recorded = subprocess.run([quorvel, "snapshot", "record", references, "--screens", "390x844", "--appearances", "light", "--only", ONE],
                          env=env, capture_output=True, text=True, timeout=120)
if recorded.returncode != 0:
    raise SystemExit("FAIL: the reference set was not recorded: " + recorded.stderr)


def ours(folder):
    return sorted(name for name in os.listdir(folder) if name.startswith("quorvel-"))


def stopped(args, sig, name):
    """Starts the command with a temporary folder of its own, sends `sig` once it has made its first
    folder there, and returns (its status, what it left there, whether it got that far)."""
    tmp = tempfile.mkdtemp(dir=root)
    work = tempfile.mkdtemp(dir=root)
    args = [a.replace("WORK", work) for a in args]
    if "REFS" in args:
        shutil.copytree(references, os.path.join(work, "refs"))
        args = [a.replace("REFS", os.path.join(work, "refs")) for a in args]
    process = subprocess.Popen([quorvel, *args], env=dict(env, TMPDIR=tmp), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                               stdin=subprocess.DEVNULL)
    deadline = time.monotonic() + 60
    # The folder is the sign that the command is under way; nothing here is timed.
    while not ours(tmp) and process.poll() is None and time.monotonic() < deadline:
        time.sleep(0.002)
    reached = bool(ours(tmp)) and process.poll() is None
    process.send_signal(sig)
    try:
        _, err = process.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        process.kill()
        process.communicate()
        return None, ours(tmp), reached
    return process.returncode, ours(tmp), reached


COMMANDS = [
    ("snapshot record", ["snapshot", "record", "WORK/new", "--screens", "390x844", "--appearances", "light"]),
    ("snapshot verify", ["snapshot", "verify", "REFS", "--report", "WORK/report"]),
    ("gallery", ["gallery", "--out", "WORK/gallery"]),
    ("audit", ["audit", "--screens", "390x844", "--appearances", "light", "--out", "WORK/audit"]),
    ("demo", ["demo"]),
]
SIGNALS = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP]

for name, args in COMMANDS:
    for sig in SIGNALS:
        row = f"{name}, {sig.name}"
        status, left, reached = stopped(args, sig, name)
        check(f"{row}: the signal came while it worked", reached)
        check(f"{row}: ended by the signal", status == -sig, f"status {status}")
        check(f"{row}: nothing left in the temporary folder", not left, repr(left))

check.finish()
