#!/usr/bin/env python3
"""`quorvel serve` under load: 100 open event streams, 200 idle connections and 10 clients that
send one header byte every half second, all at once; then how long a normal request takes, and the
server's peak memory (VmHWM) after the heaviest attacks of a hostile page or client (a 32 MiB JSON
body, 48 MiB of short header lines, many oversized requests at once). Prints a Markdown table.
Traffic goes to 127.0.0.1 only; every loop is bounded in count and time.

    python3 bench/serve_load.py [build/bin]
"""
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

bin_dir = sys.argv[1] if len(sys.argv) > 1 else "build/bin"
device = tempfile.mkdtemp(prefix="quorvel-serve-bench-")
env = dict(os.environ, QUORVEL_DEVICE=device)
server = subprocess.Popen([os.path.join(bin_dir, "quorvel"), "serve", "--port", "0"], env=env, stdout=subprocess.PIPE, text=True)
port = int(re.search(r":(\d+)/", server.stdout.readline()).group(1))


def memory(field):
    with open(f"/proc/{server.pid}/status") as f:
        return int(re.search(rf"{field}:\s*(\d+) kB", f.read()).group(1)) / 1024


def timed_get(path="/"):
    start = time.perf_counter()
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n\r\n".encode())
        data = b""
        while chunk := s.recv(65536):
            data += chunk
    elapsed = (time.perf_counter() - start) * 1000
    return elapsed if data.startswith(b"HTTP/1.1 200") else None


def median_get(path="/", count=20):
    times = [timed_get(path) for _ in range(count)]
    return None if None in times else statistics.median(times)


def send_ignoring_refusal(raw_parts):
    """Sends until the server answers or closes; the server must never need all of it."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        try:
            for part in raw_parts:
                s.sendall(part)
        except (BrokenPipeError, ConnectionResetError, socket.timeout):
            pass
        try:
            return s.recv(200).split(b"\r\n")[0].decode("latin-1")
        except (ConnectionResetError, socket.timeout):
            return "reset"


idle_baseline = median_get()
baseline_memory = memory("VmRSS")

# The load, held while the normal request is timed.
held, stop = [], threading.Event()
for _ in range(100):
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    s.sendall(f"GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nAccept: text/event-stream\r\n\r\n".encode())
    held.append(s)
for _ in range(200):
    held.append(socket.create_connection(("127.0.0.1", port), timeout=10))


def trickle():
    """One header byte every half second, reconnecting when the server cuts it off; 15 s at most."""
    request = f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nX-Slow: {'y' * 200}\r\n\r\n".encode()
    end = time.monotonic() + 15
    while not stop.is_set() and time.monotonic() < end:
        with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
            try:
                for byte in request:
                    if stop.wait(0.5):
                        return
                    s.send(bytes([byte]))
            except (BrokenPipeError, ConnectionResetError):
                pass


trickling = [threading.Thread(target=trickle) for _ in range(10)]
for t in trickling:
    t.start()
time.sleep(1)  # let every slow client be mid-header
under_load = median_get()
under_load_api = median_get("/api/phone")
load_memory = memory("VmRSS")
stop.set()
for t in trickling:
    t.join()
for s in held:
    s.close()

# The attacks that used to cost the most memory.
attacks = [
    ("a 32 MiB JSON body to /api/settings", [
        f"POST /api/settings HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Type: application/json\r\nContent-Length: {32 << 20}\r\n\r\n".encode(),
        *([b'{"key":"kWidget_devices","value":["' + b"x" * ((1 << 20) - 34)] + [b"x" * (1 << 20)] * 31)]),
    ("the same, chunked", [
        f"POST /api/settings HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n".encode(),
        *([b"%x\r\n" % (1 << 20) + b" " * (1 << 20) + b"\r\n"] * 32)]),
    ("48 MiB of short header lines", [f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n".encode()] + [b"X: y\r\n" * 174763] * 48),
]
outcomes = [(name, send_ignoring_refusal(parts)) for name, parts in attacks]


# Many large requests at once, each a JSON body just under the caps (1 MiB, 4096 values): the
# most a request may make the server parse.
def near_cap():
    body = b'{"key":"kWidget_devices","value":[' + b",".join([b'"' + b"7" * 250 + b'"'] * 4000) + b"]}"
    send_ignoring_refusal([f"POST /api/settings HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Type: application/json\r\nContent-Length: {len(body)}\r\n\r\n".encode(), body])


parallel = [threading.Thread(target=near_cap) for _ in range(16)]
for t in parallel:
    t.start()
for t in parallel:
    t.join()
parsed_peak = memory("VmHWM")

# 300 connections each holding a body of 1 MiB all but its last byte: what they make the server keep.
hoarders = []
body = b'{"key":"kWidget_devices","value":"' + b"x" * ((1 << 20) - 40) + b'"}'
for _ in range(300):
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    try:
        s.sendall(f"POST /api/settings HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Type: application/json\r\nContent-Length: {len(body)}\r\n\r\n".encode() + body[:-1])
    except (BrokenPipeError, ConnectionResetError):
        pass
    hoarders.append(s)
time.sleep(1)  # let the server read what was sent
hoarded_memory = memory("VmRSS")
for s in hoarders:
    s.close()
peak = memory("VmHWM")
after = median_get()

# A 256 MiB share through the page's upload, streamed to the phone's tmp/ and handed to the extension.
upload = b"II*\0" + bytes((256 << 20) - 4)
start = time.perf_counter()
with socket.create_connection(("127.0.0.1", port), timeout=60) as s:
    s.sendall(f"POST /api/share?name=big.CR3 HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Type: application/octet-stream\r\n"
              f"Content-Length: {len(upload)}\r\nConnection: close\r\n\r\n".encode())
    s.sendall(upload)
    answer = b""
    while chunk := s.recv(65536):
        answer += chunk
share_ms = (time.perf_counter() - start) * 1000
share_status = answer.split(b"\r\n")[0].decode("latin-1")
share_peak = memory("VmHWM")

server.terminate()
server.wait(timeout=10)
shutil.rmtree(device, ignore_errors=True)


def ms(value):
    return "no answer" if value is None else f"{value:.1f} ms"


print("| what | measured | goal |")
print("|---|---|---|")
print(f"| `GET /` with nothing else open | {ms(idle_baseline)} | |")
print(f"| `GET /` with 100 event streams, 200 idle connections and 10 trickling clients open | {ms(under_load)} | at most 1 s |")
print(f"| `GET /api/phone` under the same load | {ms(under_load_api)} | at most 1 s |")
print(f"| the server's memory at start, and under that load | {baseline_memory:.1f} MiB, {load_memory:.1f} MiB | |")
for name, outcome in outcomes:
    print(f"| {name} | answered `{outcome}` | refused before it is read |")
print(f"| peak memory after 16 JSON bodies of 1 MiB (4,000 values) at once | {parsed_peak:.1f} MiB | |")
print(f"| memory while 300 connections each hold 1 MiB of a JSON body | {hoarded_memory:.1f} MiB | |")
print(f"| peak memory (VmHWM) after all of these | {peak:.1f} MiB | at most 64 MiB |")
print(f"| `GET /` afterwards | {ms(after)} | |")
print(f"| a 256 MiB share through `/api/share` | {ms(share_ms)} (`{share_status}`), peak {share_peak:.1f} MiB | |")
