#!/usr/bin/env python3
"""Soak: the host app rewrites the settings over and over while other processes ask the widget
extension for timelines and views and a third shares files. Nothing may crash, every answer must
show settings the host app wrote (old or new, never a torn read), and every shared file must sit in
the inbox whole, with the record naming a complete file.

    soak.py QUORVEL_BINARY [--writes N]
"""
import argparse
import fcntl
import json
import os
import plistlib
import subprocess
import sys
import tempfile
import threading

parser = argparse.ArgumentParser()
parser.add_argument("quorvel")
parser.add_argument("--writes", type=int, default=10000)
args = parser.parse_args()

bin_dir = os.path.dirname(os.path.abspath(args.quorvel))
device = tempfile.mkdtemp(prefix="quorvel-soak-")
env = dict(os.environ, QUORVEL_DEVICE=device)
subprocess.run([args.quorvel, "settings", "show"], env=env, check=True, capture_output=True)
container = os.path.join(device, "Containers/Shared/AppGroup/group.quorvel")
suite = os.path.join(container, "Library/Preferences/group.quorvel.plist")
os.makedirs(os.path.dirname(suite), exist_ok=True)

STATES = [{"kWidget_bg_color": "1", "kWidget_devices": ["1", "2"]},
          {"kWidget_bg_color": "2", "kWidget_devices": ["0.5", "1", "2", "3"]}]
LINKS = {tuple(f"quorvelapp://widget_open?device={i}" for i in list(range(len(s["kWidget_devices"]))) + [99]) for s in STATES}
stop = threading.Event()
counts = {"writes": 0, "timelines": 0, "views": 0, "shares": 0}
failures = []
lock = threading.Lock()


def fail(message):
    with lock:
        failures.append(message)
    stop.set()


def write_atomically(values):
    # The host app's own write: a whole new file renamed over the old one.
    tmp = suite + f".host-{os.getpid()}"
    with open(tmp, "wb") as f:
        plistlib.dump(values, f, fmt=plistlib.FMT_BINARY)
        f.flush()
        os.fsync(f.fileno())
    os.replace(tmp, suite)


def host_app():
    for i in range(args.writes):
        if stop.is_set():
            return
        state = dict(STATES[i % 2])
        # The host app takes the suite's lock for its read-modify-write, as every writer does, so
        # the share extension's record is never written over.
        with open(os.path.join(os.path.dirname(suite), ".group.quorvel.plist.lock"), "a") as lock_file:
            fcntl.flock(lock_file, fcntl.LOCK_EX)
            try:
                with open(suite, "rb") as f:
                    current = plistlib.load(f)
            except Exception:
                current = {}
            current.update(state)
            write_atomically(current)
        counts["writes"] += 1
    stop.set()


def extension(request):
    proc = subprocess.run([os.path.join(bin_dir, "Quorvel_WidgetExtension"), "--device", device, "--screen", "390x844",
                           "--os", "18.0", "--lang", "en", "--clock", "virtual"],
                          input=json.dumps(request), capture_output=True, text=True)
    if proc.returncode != 0:
        fail(f"widget extension exit {proc.returncode}: {proc.stdout[:200]} {proc.stderr[:200]}")
        return None
    return json.loads(proc.stdout)


def widget_reader():
    while not stop.is_set():
        answer = extension({"request": "timeline", "kind": "Quorvel_Widget", "timelineRequest": "timeline"})
        if answer is None:
            return
        bg = answer["entries"][0]["bgColor"]
        if bg not in ("1", "2"):
            fail(f"timeline showed bgColor {bg!r}")
        counts["timelines"] += 1
        view = extension({"request": "render", "kind": "Quorvel_Widget", "family": "systemMedium"})
        if view is None:
            return
        links = tuple(n["url"] for n in view["surface"]["nodes"] if n["type"] == "link")
        if links not in LINKS:
            fail(f"view showed links {links}")
        counts["views"] += 1


def sharer():
    files = tempfile.mkdtemp(prefix="quorvel-soak-files-")
    n = 0
    while not stop.is_set():
        n += 1
        size = 1000 + (n * 7919) % 300000
        path = os.path.join(files, f"IMG_{n:05d}.CR3")
        with open(path, "wb") as f:
            f.write(os.urandom(size))
        proc = subprocess.run([args.quorvel, "--json", "share", path], env=env, capture_output=True, text=True)
        if proc.returncode != 0:
            fail(f"share exit {proc.returncode}: {proc.stderr[:200]}")
            return
        answer = json.loads(proc.stdout)
        name = answer["inboxFile"]
        inbox_path = os.path.join(container, "shared_photos", name or "")
        if not name or os.path.getsize(inbox_path) != size:
            fail(f"shared file {name} is not whole")
        with open(suite, "rb") as f:
            record = plistlib.load(f).get("pending_shared_photo")
        if not record or not os.path.exists(os.path.join(container, "shared_photos", record["filename"])):
            fail(f"record {record} names no file")
        elif record["is_raw"] is not True:
            fail("record without is_raw")
        os.remove(path)
        counts["shares"] += 1


def guarded(body):
    # An exception in a thread would end only that thread; here it fails the soak.
    def run():
        try:
            body()
        except Exception as error:
            fail(f"{body.__name__}: {type(error).__name__}: {error}")
    return run


# The host app has written its settings once before anyone reads them: every answer must show
# one of the states it wrote, never the empty suite from before its first write.
write_atomically(dict(STATES[1]))
threads = [threading.Thread(target=guarded(f)) for f in (host_app, widget_reader, widget_reader, sharer)]
for t in threads:
    t.start()
for t in threads:
    t.join()
print(json.dumps(counts))
for f in failures:
    print("FAIL:", f)
print(f"{sum(counts.values()) - len(failures)} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
