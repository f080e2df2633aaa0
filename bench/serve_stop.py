#!/usr/bin/env python3
"""How long `quorvel serve` takes to stop on SIGTERM: idle with a page open (its event stream
connected), while an answer waits for a widget extension that hangs and ignores SIGTERM, with a
process of its own beside it, and under a crowd of shares sent in one-byte chunks (as many uploads
in progress as the server takes connections). After each stop it checks that nothing is left: the extension, what it
started, a listener on the port. The tool and the server are copied into a folder of their own with
the hanging extension beside them, where they look for extensions. Prints a Markdown table of
medians and worsts. Traffic goes to 127.0.0.1 only; every wait is bounded.

    python3 bench/serve_stop.py [build/bin] [rounds]
"""
import glob
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

# The crowd of uploads is the one the server's tests stop under.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from serve_client import upload_crowd  # noqa: E402

bin_dir = sys.argv[1] if len(sys.argv) > 1 else "build/bin"
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
WAIT = 10  # seconds any one wait may take
work = tempfile.mkdtemp(prefix="quorvel-stop-bench-")
tools = os.path.join(work, "bin")
os.makedirs(tools)
for name in ["quorvel", "quorvel-serve", *[os.path.basename(p) for p in glob.glob(os.path.join(bin_dir, "*.so"))]]:
    shutil.copy2(os.path.join(bin_dir, name), tools)
pids = os.path.join(work, "pids")
hanging = os.path.join(tools, "Quorvel_WidgetExtension")
with open(hanging, "w") as f:
    f.write(f"#!/bin/sh\ntrap '' TERM\nsleep 60 &\necho $$ $! > {pids}.tmp; mv {pids}.tmp {pids}\nwait\nwait\n")
os.chmod(hanging, 0o755)
env = dict(os.environ, QUORVEL_DEVICE=os.path.join(work, "phone"))


def start():
    server = subprocess.Popen([os.path.join(tools, "quorvel"), "serve", "--port", "0"], env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    match = re.search(r"http://\S+:(\d+)/", server.stdout.readline())
    if not match:
        server.kill()
        sys.exit("the server named no address")
    return server, int(match.group(1))


def open_stream(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
    s.sendall(f"GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
    if not s.recv(1 << 16).startswith(b"HTTP/1.1 200"):
        sys.exit("the event stream did not open")
    return s


def ended(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except (FileNotFoundError, ProcessLookupError):
        return True


def port_free(port):
    """Whether a new server could listen on it (with SO_REUSEADDR, as the server does)."""
    with socket.socket() as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


def stop(server):
    begun = time.perf_counter()
    server.send_signal(signal.SIGTERM)
    try:
        server.wait(WAIT)
    except subprocess.TimeoutExpired:
        server.kill()
        sys.exit("the server did not stop within 10 s")
    return (time.perf_counter() - begun) * 1000


def idle_round():
    server, port = start()
    stream = open_stream(port)
    ms = stop(server)
    stream.close()
    return ms, port_free(port)


def ask_surfaces(port):
    """Asks for the widgets' pictures, which starts the widget extension; the answer never comes."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=WAIT) as s:
            s.sendall(f"GET /api/surfaces HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
            while s.recv(1 << 16):
                pass
    except OSError:
        pass


def busy_round():
    if os.path.exists(pids):
        os.remove(pids)
    server, port = start()
    stream = open_stream(port)
    threading.Thread(target=ask_surfaces, args=(port,), daemon=True).start()
    deadline = time.monotonic() + WAIT
    while not os.path.exists(pids):
        if time.monotonic() > deadline:
            server.kill()
            sys.exit("the extension never started")
        time.sleep(0.005)
    with open(pids) as f:
        started = [int(p) for p in f.read().split()]
    ms = stop(server)
    stream.close()
    # A process killed a moment ago may still be on its way out; a second is plenty.
    deadline = time.monotonic() + 1
    while not all(ended(p) for p in started) and time.monotonic() < deadline:
        time.sleep(0.01)
    left = [p for p in started if not ended(p)]
    for p in left:
        os.kill(p, signal.SIGKILL)
    return ms, port_free(port) and not left


def crowd_round():
    """Four clients send shares of 200 one-byte chunks over and over; after half a second the server
    holds its fill of uploads. Nothing of them may be left in the phone's tmp/."""
    server, port = start()
    halt, threads = upload_crowd(port)
    time.sleep(0.5)
    tmp = os.path.join(env["QUORVEL_DEVICE"], "tmp")
    ms = stop(server)
    halt.set()
    for t in threads:
        t.join(WAIT)
    left = [n for n in os.listdir(tmp) if n.startswith("upload-")] if os.path.isdir(tmp) else []
    return ms, port_free(port) and not left


try:
    idle = [idle_round() for _ in range(rounds)]
    busy = [busy_round() for _ in range(rounds)]
    crowd = [crowd_round() for _ in range(rounds)]
finally:
    shutil.rmtree(work, ignore_errors=True)


def row(what, results, goal):
    times = [ms for ms, _ in results]
    clean = "yes" if all(ok for _, ok in results) else "NO"
    print(f"| {what} | {statistics.median(times):.0f} ms | {max(times):.0f} ms | {clean} | {goal} |")


print("| stop on SIGTERM | median | worst | nothing left | goal |")
print("|---|---|---|---|---|")
row("idle, a page open", idle, "as before (0.2 s)")
row("an extension hanging, ignoring SIGTERM, with a process of its own", busy, "at most 2 s")
row("a crowd of uploads in one-byte chunks", crowd, "at most 2 s")
