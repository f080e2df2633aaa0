#!/usr/bin/env python3
"""How long the page of `quorvel serve` takes to show new settings: from the rename that puts a new
settings suite in place (as `quorvel settings set` and the host app write it) to the end of the
pictures the page then fetches, measured with a plain client: the event stream the page listens to,
then the same GET of /api/surfaces. Next to it, in the same run, one cold
`quorvel widget render --out` of the medium widget. Prints a Markdown table row of medians.
Traffic goes to 127.0.0.1 only; every wait is bounded.

    python3 bench/serve_redraw.py [build/bin] [rounds]
"""
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

bin_dir = sys.argv[1] if len(sys.argv) > 1 else "build/bin"
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 15
quorvel = os.path.join(bin_dir, "quorvel")
work = tempfile.mkdtemp(prefix="quorvel-redraw-bench-")
device = os.path.join(work, "phone")
env = dict(os.environ, QUORVEL_DEVICE=device)
WAIT = 10  # seconds any one wait may take
suite = os.path.join(device, "Containers", "Shared", "AppGroup", "group.quorvel", "Library", "Preferences", "group.quorvel.plist")


def settings_file(devices):
    """The suite as `quorvel settings set` writes it, kept aside for the rounds."""
    subprocess.run([quorvel, "settings", "set", "kWidget_devices", devices], env=env, check=True, capture_output=True)
    kept = os.path.join(work, f"suite-{len(os.listdir(work))}.plist")
    shutil.copyfile(suite, kept)
    return kept


def cold_render():
    out = os.path.join(work, "medium.png")
    start = time.perf_counter()
    subprocess.run([quorvel, "widget", "render", "--kind", "Quorvel_Widget", "--family", "systemMedium", "--out", out],
                   env=env, check=True, capture_output=True)
    return (time.perf_counter() - start) * 1000


def get(port, path):
    with socket.create_connection(("127.0.0.1", port), timeout=WAIT) as s:
        s.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n\r\n".encode())
        data = b""
        while chunk := s.recv(1 << 16):
            data += chunk
    if not data.startswith(b"HTTP/1.1 200"):
        sys.exit(f"GET {path} failed: {data[:200]!r}")
    return data


def next_event(stream, buffered):
    """The next settings event's generation from the stream; buffered holds what was read past it."""
    deadline = time.monotonic() + WAIT
    while True:
        match = re.search(rb"event: settings\r?\ndata: (\d+)\r?\n\r?\n", buffered[0])
        if match:
            buffered[0] = buffered[0][match.end():]
            return int(match.group(1))
        stream.settimeout(max(0.01, deadline - time.monotonic()))
        chunk = stream.recv(1 << 16)
        if not chunk or time.monotonic() > deadline:
            sys.exit("the event stream ended or stayed silent")
        buffered[0] += chunk


variants = [settings_file('["1","2"]'), settings_file('["0.5","1","2","3"]')]
server = subprocess.Popen([quorvel, "serve", "--port", "0"], env=env, stdout=subprocess.PIPE, text=True)
try:
    port = int(re.search(r":(\d+)/", server.stdout.readline()).group(1))
    get(port, "/api/surfaces")  # the first drawing loads the fonts and pictures: not what is measured
    stream = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
    stream.sendall(f"GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
    buffered = [b""]
    time.sleep(0.5)  # the watcher's first look at the folder may send an event: let it come and go
    stream.settimeout(0.2)
    try:
        while stream.recv(1 << 16):
            pass
    except socket.timeout:
        pass
    redraws, renders = [], []
    for i in range(rounds):
        staged = suite + ".bench"
        shutil.copyfile(variants[i % 2], staged)
        start = time.perf_counter()
        os.rename(staged, suite)
        next_event(stream, buffered)
        get(port, "/api/surfaces")
        redraws.append((time.perf_counter() - start) * 1000)
        renders.append(cold_render())
        time.sleep(0.1)  # any late event of this round arrives before the next rename
        stream.settimeout(0.05)
        try:
            buffered[0] += stream.recv(1 << 16)
        except socket.timeout:
            pass
        buffered[0] = b""
    stream.close()
finally:
    server.terminate()
    server.wait(timeout=WAIT)
    shutil.rmtree(work, ignore_errors=True)

redraw, render = statistics.median(redraws), statistics.median(renders)
print("| what | measured | reference | ratio | goal |")
print("|---|---|---|---|---|")
print(f"| the page of `quorvel serve` redrawn after a settings change (rename to the pictures fetched) | {redraw:.1f} ms | "
      f"cold `quorvel widget render --out` of the medium widget {render:.1f} ms | {redraw / render:.2f}x | at most 100 ms |")
