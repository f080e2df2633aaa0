#!/usr/bin/env python3
"""How long the page of `quorvel serve` takes to show a rebuilt extension: from the rename that puts
the widget extension's program in place (as the linker leaves it; here the same bytes again) to the
end of the pictures the page then fetches, measured with a plain client: the event stream the page
listens to, then the same GET of /api/surfaces. The watcher waits for 150 ms of quiet before it
tells, so a program written in pieces is never run half-written. Prints a Markdown table row of
medians (goal: within a second). Traffic goes to 127.0.0.1 only; every wait is bounded.

    python3 bench/serve_build_redraw.py [build/bin] [rounds]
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
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 9
quorvel = os.path.join(bin_dir, "quorvel")
program = os.path.join(bin_dir, "Quorvel_WidgetExtension")
work = tempfile.mkdtemp(prefix="quorvel-build-bench-")
env = dict(os.environ, QUORVEL_DEVICE=os.path.join(work, "phone"))
WAIT = 10  # seconds any one wait may take


def get(port, path):
    with socket.create_connection(("127.0.0.1", port), timeout=WAIT) as s:
        s.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n\r\n".encode())
        data = b""
        while chunk := s.recv(1 << 16):
            data += chunk
    if not data.startswith(b"HTTP/1.1 200"):
        sys.exit(f"GET {path} failed: {data[:200]!r}")
    return data


def wait_for(stream, buffered, event):
    deadline = time.monotonic() + WAIT
    while True:
        match = re.search(rb"event: " + event + rb"\r?\ndata: \d+\r?\n\r?\n", buffered[0])
        if match:
            buffered[0] = buffered[0][match.end():]
            return
        stream.settimeout(max(0.01, deadline - time.monotonic()))
        chunk = stream.recv(1 << 16)
        if not chunk or time.monotonic() > deadline:
            sys.exit("the event stream ended or stayed silent")
        buffered[0] += chunk


def rebuild():
    """The program written again beside itself and renamed into place, as a build leaves it."""
    staged = os.path.join(bin_dir, f".Quorvel_WidgetExtension.bench-{os.getpid()}")
    shutil.copy2(program, staged)
    os.rename(staged, program)


server = subprocess.Popen([quorvel, "serve", "--port", "0"], env=env, stdout=subprocess.PIPE, text=True)
try:
    port = int(re.search(r":(\d+)/", server.stdout.readline()).group(1))
    get(port, "/api/surfaces")  # the first drawing loads the fonts and pictures: not what is measured
    stream = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
    stream.sendall(f"GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
    buffered = [b""]
    redraws = []
    for _ in range(rounds):
        buffered[0] = b""
        start = time.perf_counter()
        rebuild()
        wait_for(stream, buffered, b"build")
        get(port, "/api/surfaces")
        redraws.append((time.perf_counter() - start) * 1000)
    stream.close()
finally:
    server.terminate()
    server.wait(timeout=WAIT)
    shutil.rmtree(work, ignore_errors=True)

print("| what | measured | goal |")
print("|---|---|---|")
print(f"| the page of `quorvel serve` redrawn after the widget extension is built again (rename to the pictures fetched) | "
      f"{statistics.median(redraws):.1f} ms (fastest {min(redraws):.1f}, slowest {max(redraws):.1f}) | within 1 s |")
