#!/usr/bin/env python3
"""`quorvel serve` under load and attack: open pages, idle and trickling connections, oversized
bodies and headers, foreign pages, smuggled bytes in paths and lengths, pipelining, uploads that
leak. Each row is one attack and the outcome that must follow (answered, refused, closed); every
wait is on a socket with a bounded timeout, all traffic goes to 127.0.0.1, and the deadlines the
server must keep are shortened on its command line so they fire quickly.

    serve_attacks.py QUORVEL_BINARY
"""
import os
import re
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

from checks import Checks
from serve_client import WAIT, check_refusal, connect, exchange, read_answer, request, upload_crowd

quorvel = sys.argv[1]
device = tempfile.mkdtemp(prefix="quorvel-serve-attacks-")
env = dict(os.environ, QUORVEL_DEVICE=device)
check = Checks()
servers = []


def start(*args, tmpdir=None, descriptors=None):
    """A server on a free port; (process, port), or (process, None) when it named no address.
    `descriptors`: the (soft, hard) limit on open descriptors it starts with."""
    server_env = dict(env, TMPDIR=tmpdir) if tmpdir else env
    limit = (lambda: resource.setrlimit(resource.RLIMIT_NOFILE, descriptors)) if descriptors else None
    server = subprocess.Popen([quorvel, "serve", "--port", "0", *args], env=server_env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              preexec_fn=limit)
    servers.append(server)
    line = server.stdout.readline()
    match = re.search(r"http://\S+:(\d+)/", line)
    return server, (int(match.group(1)) if match else None)


def page_answers(port):
    status, _, _ = request(port, "GET", "/")
    return status == 200


def closed_by_server(s):
    """True when the server closes the connection (or resets it) within the wait."""
    try:
        while True:
            chunk = s.recv(4096)
            if not chunk:
                return True
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


def server_connections(port):
    """The server's connections on `port` that are still established, as the kernel lists them."""
    count = 0
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                rows = f.read().splitlines()[1:]
        except OSError:
            continue
        count += sum(1 for row in rows if row.split()[1].endswith(f":{port:04X}") and row.split()[3] == "01")
    return count


def keepalive_timers(port):
    """Seconds until the next keep-alive probe of each of the server's established connections on
    `port` that has one armed, as the kernel lists its timers (kind 2 is keep-alive)."""
    timers = []
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                rows = [row.split() for row in f.read().splitlines()[1:]]
        except OSError:
            continue
        for row in rows:
            kind, when = row[5].split(":")
            if row[1].endswith(f":{port:04X}") and row[3] == "01" and kind == "02":
                timers.append(int(when, 16) / os.sysconf("SC_CLK_TCK"))
    return timers


def descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


JSON = {"Content-Type": "application/json"}
SETTING = b'{"key":"kWidget_bg_color","value":"2"}'

# One server with the shipped limits, for the load and the refusals.
server, port = start()
check("the server starts", port is not None, server.stderr.read() if port is None else "")
if port is None:
    check.finish()

# Load: 100 open pages, 200 idle connections and 10 trickling clients at once; a page still loads.
held = []
try:
    for _ in range(100):
        s = connect(port)
        s.sendall(f"GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nAccept: text/event-stream\r\n\r\n".encode())
        held.append(s)
    for _ in range(200):
        held.append(connect(port))
    trickling = []
    for _ in range(10):
        s = connect(port)
        s.sendall(b"G")
        trickling.append(s)
        held.append(s)
    for s in trickling:
        s.sendall(b"E")
    check("with 100 pages, 200 idle and 10 trickling connections open, the page is served", page_answers(port))
    # Every open page is live: each hears a change to the settings made meanwhile.
    subprocess.run([quorvel, "settings", "set", "kWidget_bg_color", "1"], env=env, check=True, capture_output=True)
    streams = held[:100]
    heard = 0
    deadline = time.monotonic() + WAIT
    for s in streams:
        data = b""
        s.settimeout(max(0.1, deadline - time.monotonic()))
        try:
            while b"event: settings" not in data:
                chunk = s.recv(4096)
                if not chunk:
                    break
                data += chunk
        except socket.timeout:
            pass
        heard += b"event: settings" in data
    check("every one of the 100 open pages hears the change", heard == 100, f"{heard} of 100")
finally:
    for s in held:
        s.close()

# A shared photo of 100 KB, and the head of a share whose transfer coding each row fills in.
PHOTO = b"II*\0" + bytes(100_000)
SHARE_HEAD = (f"POST /api/share?name=IMG_9.CR3 HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Type: application/octet-stream\r\n"
              "Transfer-Encoding: %s\r\n\r\n").encode()
INBOX = os.path.join(device, "Containers/Shared/AppGroup/group.quorvel/shared_photos")


def inbox_files():
    return sorted(os.listdir(INBOX)) if os.path.isdir(INBOX) else []


inbox_before = inbox_files()
# A page that vanishes without closing (no FIN ever comes) is found within about 30 s: its stream is
# probed once quiet, where nothing but a failed heartbeat, after a quarter of an hour of retries, found it.
with connect(port) as page:
    page.sendall(f"GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
    page.recv(4096)  # the stream has begun
    # Until its first messages are acknowledged, the kernel shows their retransmission timer instead.
    timers = []
    for _ in range(40):
        timers = keepalive_timers(port)
        if timers:
            break
        time.sleep(0.05)
    check("an open event stream is probed for a vanished page within 30 s", len(timers) == 1 and timers[0] <= 30, repr(timers))

# Refusals, each a table row: (what is tried, how, the status it must get).
REFUSALS = [
    ("an event stream for another site's page", lambda: request(port, "GET", "/api/events", headers={"Origin": "http://evil.example"}), 403),
    ("an API read for another site's page", lambda: request(port, "GET", "/api/settings", headers={"Origin": "http://evil.example"}), 403),
    ("a settings write with a foreign Referer and no Origin",
     lambda: request(port, "POST", "/api/settings", SETTING, dict(JSON, Referer="http://evil.example/page")), 403),
    ("a share with a foreign Referer and no Origin",
     lambda: request(port, "POST", "/api/share?name=a.CR3", b"II*\0", {"Content-Type": "application/octet-stream", "Referer": "http://evil.example/"}), 403),
    ("a tap with a foreign Referer and no Origin",
     lambda: request(port, "POST", "/api/tap", b'{"kind":"Quorvel_Widget","family":"systemMedium","x":1,"y":1}',
                     dict(JSON, Referer="http://evil.example/")), 403),
    ("a Host with a name after the IPv6 literal", lambda: request(port, "GET", "/api/settings", host=f"[::1]evil.example:{port}"), 400),
    ("a second Host naming a rebinding page",
     lambda: exchange(port, f"GET /api/settings HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nHost: evil.example\r\nConnection: close\r\n\r\n".encode()), 400),
    ("a NUL in the path", lambda: request(port, "GET", "/phone/phone.json%00.png"), 400),
    ("a control character in the path", lambda: request(port, "GET", "/phone/phone.json%0A"), 400),
    # Read as 1, the length would let this press the control with a body of one byte.
    ("a length that is not plain digits",
     lambda: exchange(port, f"POST /api/control HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Length: 1e3\r\n\r\n{{}}".encode()), 400),
    ("a JSON body over 1 MiB",
     lambda: exchange(port, f"POST /api/settings HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Type: application/json\r\nContent-Length: {32 << 20}\r\n\r\n".encode()
                      + b'{"key":"kWidget_devices","value":["'), 413),
    ("a chunked JSON body over 1 MiB",
     lambda: exchange(port, f"POST /api/settings HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n".encode()
                      + b"".join(b"%x\r\n" % 65536 + b" " * 65536 + b"\r\n" for _ in range(20)) + b"0\r\n\r\n"), 413),
    # A body whose last transfer coding is not chunked has no end: taken as none, it would be served
    # as the next request, and the share would store an empty photo.
    ("a share whose transfer coding is identity, with no length", lambda: exchange(port, SHARE_HEAD % b"identity" + PHOTO), 400),
    ("a share whose transfer codings end in gzip", lambda: exchange(port, SHARE_HEAD % b"chunked, gzip" + PHOTO), 400),
    ("a share whose two Transfer-Encoding fields end in identity",
     lambda: exchange(port, SHARE_HEAD % b"chunked\r\nTransfer-Encoding: identity" + PHOTO), 400),
    ("a share compressed, then chunked", lambda: exchange(port, SHARE_HEAD % b"gzip, chunked" + b"%x\r\n" % len(PHOTO) + PHOTO + b"\r\n0\r\n\r\n"), 501),
    ("a JSON member no form sends", lambda: request(port, "POST", "/api/settings", b'{"padding":[1,2,3],"key":"kWidget_bg_color","value":"2"}', JSON), 400),
    ("a JSON body nested deeper than any form", lambda: request(port, "POST", "/api/settings", b'{"key":"kWidget_devices","value":' + b"[" * 5000 + b"]" * 5000 + b"}", JSON), 400),
    ("a JSON body with more values than any form sends",
     lambda: request(port, "POST", "/api/settings", b'{"key":"kWidget_devices","value":[' + b",".join([b'"1"'] * 5000) + b"]}", JSON), 400),
    ("headers larger than the server takes",
     lambda: exchange(port, f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n".encode() + b"".join(b"X-%d: y\r\n" % i for i in range(60000)) + b"\r\n"), 431),
    ("more header fields than the server takes",
     lambda: exchange(port, f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n".encode() + b"".join(b"X-%d: y\r\n" % i for i in range(200)) + b"\r\n"), 431),
    ("a multipart upload", lambda: request(port, "POST", "/api/share", b"--x\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.CR3\"\r\n\r\nII*\0\r\n--x--\r\n",
                                           {"Content-Type": "multipart/form-data; boundary=x"}), 415),
]
for name, send, expected in REFUSALS:
    check_refusal(check, name, send(), expected)
    check(f"the page is served after {name}", page_answers(port))

check("the refused shares stored no photo", inbox_files() == inbox_before, repr(inbox_files()))
# A body with no end is not read as a request of its own: the refusal is the only answer, then the close.
with connect(port) as s:
    s.sendall(SHARE_HEAD % b"identity" + f"GET /app.js HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
    first, _, _ = read_answer(s, wait=3)
    second, _, _ = read_answer(s, wait=3)
    check("a body with no end is not served as the next request", first == 400 and second is None, f"{first} then {second}")

# Pipelining: two requests in one write get two answers, in order (or the first and a close).
with connect(port) as s:
    s.sendall(f"GET /app.js HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\nGET /style.css HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
    # Both are answered at once; a second answer that waits for a keep-alive timeout is not one.
    first, head1, _ = read_answer(s, wait=3)
    second, head2, _ = read_answer(s, wait=3)
    in_order = first == 200 and "javascript" in head1 and second == 200 and "text/css" in head2
    check("two pipelined requests are answered in order", in_order or (first == 200 and second is None and closed_by_server(s)),
          f"{first} {second}")

# Disk work is off the network thread, which is the server's main thread, as the kernel's count of
# each thread's file reads and writes shows (socket traffic is not counted there): another thread
# writes a 20 MB share to the disk, and another reads a 20 MB phone file from it as it is sent.
def thread_io(pid):
    """{thread id: (file bytes read, file bytes written)} of every thread of `pid`, from /proc."""
    counts = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/io") as f:
                fields = dict(line.split(": ") for line in f.read().splitlines())
            counts[int(tid)] = (int(fields["rchar"]), int(fields["wchar"]))
        except (OSError, KeyError, ValueError):
            pass
    return counts


def io_during(pid, action):
    """Each thread's (read, written) file bytes during `action`."""
    before = thread_io(pid)
    action()
    after = thread_io(pid)
    return {tid: (r - before.get(tid, (0, 0))[0], w - before.get(tid, (0, 0))[1]) for tid, (r, w) in after.items()}


def fetch_whole(path):
    with connect(port) as s:
        s.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n\r\n".encode())
        while s.recv(1 << 20):
            pass


BIG = 20_000_000
with open(os.path.join(device, "big.bin"), "wb") as f:
    f.write(bytes(BIG))
moved = io_during(server.pid, lambda: request(port, "POST", "/api/share?name=big.CR3", b"II*\0" + bytes(BIG - 4), {"Content-Type": "application/octet-stream"}))
writer = max(moved, key=lambda tid: moved[tid][1])
check("a share is written to the disk off the network thread", moved[writer][1] >= BIG and writer != server.pid,
      f"thread {writer} of {server.pid} wrote {moved[writer][1]} bytes")
moved = io_during(server.pid, lambda: fetch_whole("/phone/big.bin"))
reader = max(moved, key=lambda tid: moved[tid][0])
check("a phone file is read from the disk off the network thread", moved[reader][0] >= BIG and reader != server.pid,
      f"thread {reader} of {server.pid} read {moved[reader][0]} bytes")
os.remove(os.path.join(device, "big.bin"))

# A link put in place of a phone file between its check and its opening is never followed out of the
# phone: one thread swaps a file and a link to a file outside in turn while the file is fetched.
import threading
outside = os.path.join(tempfile.mkdtemp(prefix="quorvel-serve-outside-"), "secret")
with open(outside, "w") as f:
    f.write("OUTSIDE THE PHONE")
flip = os.path.join(device, "flip.txt")
swapping = threading.Event()


def swap():
    for turn in range(200_000):
        if swapping.is_set():
            return
        staged = f"{flip}.{turn}"
        if turn % 2:
            os.symlink(outside, staged)
        else:
            with open(staged, "w") as f:
                f.write("inside")
        os.rename(staged, flip)


swapper = threading.Thread(target=swap)
swapper.start()
leaked = 0
try:
    for _ in range(300):
        _, _, body = request(port, "GET", "/phone/flip.txt")
        leaked += b"OUTSIDE" in body
finally:
    swapping.set()
    swapper.join()
check("a link swapped in for a phone file is not followed out of the phone", leaked == 0, f"{leaked} of 300 fetches read the file outside")
os.remove(flip)

# Uploads hold no descriptor after they end, however they end, and leave nothing in tmp/.
pid = server.pid
before = descriptors(pid)
for _ in range(80):
    request(port, "POST", "/api/share", b"--x\r\n\r\nII*\0\r\n--x--\r\n", {"Content-Type": "multipart/form-data; boundary=x"})
for _ in range(20):
    with connect(port) as s:  # an upload cut off half-way
        s.sendall(f"POST /api/share?name=cut.CR3 HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Length: 100000\r\n\r\n".encode() + b"II*\0" + bytes(5000))
status, _, body = request(port, "POST", "/api/share?name=IMG_1.CR3", b"II*\0" + bytes(1000), {"Content-Type": "application/octet-stream"})
check("a share still starts the extension afterwards", status == 200, f"{status}: {body[:200]!r}")
# The server sees the cut-off connections close in its own time: poll, a bounded number of times.
after = descriptors(pid)
for _ in range(50):
    if after <= before:
        break
    time.sleep(0.1)
    after = descriptors(pid)
check("refused and cut-off uploads leave no descriptor open", after <= before, f"{before} before, {after} after")
tmp = os.path.join(device, "tmp")
leftovers = []
for _ in range(50):  # the cut-off uploads' folders go when their connections are seen closed
    leftovers = os.listdir(tmp)
    if not leftovers:
        break
    time.sleep(0.1)
check("the phone's tmp holds no upload afterwards", leftovers == [], repr(leftovers))

# Deadlines and caps, shortened so they fire quickly.
short, short_port = start("--idle-timeout", "300", "--header-timeout", "300", "--max-connections", "40", "--max-buffered-body-bytes", "3000",
                          "--body-share-bytes", "1024")
check("a server with short deadlines starts", short_port is not None)
if short_port is not None:
    with connect(short_port) as s:
        check("an idle connection is closed after its deadline", closed_by_server(s))
    with connect(short_port) as s:
        s.settimeout(0.1)
        closed = False
        # One header byte every 100 ms: never a whole header, so the header deadline ends it.
        for byte in f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{short_port}\r\nX-Slow: ".encode() + b"y" * 100:
            try:
                s.send(bytes([byte]))
                if s.recv(4096) == b"":
                    closed = True
                    break
            except socket.timeout:
                continue
            except (BrokenPipeError, ConnectionResetError):
                closed = True
                break
        check("a client trickling its headers is cut off", closed)
    # Bodies held in memory are counted across connections: one that would pass the total is refused.
    with connect(short_port) as hoarder:
        body = b'{"key":"kWidget_devices","value":"' + b"x" * 3000 + b'"}'
        head = f"POST /api/settings HTTP/1.1\r\nHost: 127.0.0.1:{short_port}\r\nContent-Type: application/json\r\nContent-Length: {len(body)}\r\n\r\n".encode()
        hoarder.sendall(head + body[:-1])
        page_answers(short_port)  # the server has read the hoarder's body by the time it answers this
        status, _, _ = exchange(short_port, head + body)
        check("a body that would pass the memory held for bodies is refused with 503", status == 503, f"got {status}")
        hoarder.sendall(body[-1:])
        status, _, _ = read_answer(hoarder)
        check("the body already held is answered", status == 200, f"got {status}")
    crowd = [connect(short_port) for _ in range(40)]
    status, _, _ = request(short_port, "GET", "/")
    check("a connection over the cap is refused with 503", status == 503, f"got {status}")
    for s in crowd:
        s.close()
    answered = False
    for _ in range(50):  # the server notices the closed connections as their reads end
        if page_answers(short_port):
            answered = True
            break
        time.sleep(0.1)
    check("the page is served once the crowd has gone", answered)

# Bodies are charged as their bytes arrive, and each body's share is always taken: clients holding
# large JSON bodies, sent slowly or stalled near their end, however many, leave the page's own small
# requests room. Each row: what groups of clients do, then a settings write, a tap and a view-finder
# script must not be refused for want of memory.
MiB = 1 << 20
SETTINGS_HEAD = f"POST /api/settings HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Type: application/json\r\nContent-Length: {MiB}\r\n\r\n".encode()
VALUE = b'{"key":"kWidget_devices","value":"'
HOARDERS = [
    ("announce 1 MiB and trickle 16 KiB", [(8, lambda s: s.sendall(SETTINGS_HEAD + VALUE + b"h" * (16 << 10)))]),
    ("send 1 MiB but the last byte", [(8, lambda s: s.sendall(SETTINGS_HEAD + VALUE + b"h" * (MiB - 40)))]),
    # 64 clients that hold 8 MiB together: 8 x 576 KiB and 56 x 64 KiB.
    ("hold 576 KiB, beside 56 that hold 64 KiB", [(8, lambda s: s.sendall(SETTINGS_HEAD + b" " * (576 << 10))),
                                                  (56, lambda s: s.sendall(SETTINGS_HEAD + b" " * (64 << 10)))]),
]
for what, groups in HOARDERS:
    hoarders = []
    for count, hoard in groups:
        for _ in range(count):
            s = connect(port)
            hoarders.append(s)
            try:
                hoard(s)
            except OSError:
                pass  # refused part-way: that is the server keeping its budget
    page_answers(port)  # by the time the page is answered, the hoarders' bytes have been read
    answers = [
        request(port, "POST", "/api/settings", SETTING, JSON)[0],
        request(port, "POST", "/api/tap", b'{"kind":"Quorvel_Widget","family":"systemMedium","x":1,"y":1}', JSON)[0],
        request(port, "POST", "/api/locked", b'{"script":"appear"}', JSON)[0],
    ]
    check(f"with clients that {what}, the page's writes are served", 503 not in answers and None not in answers, repr(answers))
    for s in hoarders:
        s.close()

# The transfer deadline is for a client that stops, not for one that reads slowly: an answer of
# 2.5 MB read at about 800 KB/s takes three times the deadline, yet each piece moves well within it.
paced, paced_port = start("--transfer-timeout", "1000", "--max-json-bytes", str(4 << 20))
if paced_port is not None:
    devices = b'{"key":"kWidget_devices","value":[' + b",".join([b'"' + b"p" * 1000 + b'"'] * 2500) + b"]}"
    status, _, _ = request(paced_port, "POST", "/api/settings", devices, JSON)
    check("a setting of 2.5 MB is stored", status == 200, f"got {status}")
    reader = socket.socket()
    reader.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 32768)
    reader.settimeout(WAIT)
    reader.connect(("127.0.0.1", paced_port))
    reader.sendall(f"GET /api/settings HTTP/1.1\r\nHost: 127.0.0.1:{paced_port}\r\nConnection: close\r\n\r\n".encode())
    received = b""
    started = time.monotonic()
    try:
        while time.monotonic() - started < 20:
            chunk = reader.recv(32768)
            if not chunk:
                break
            received += chunk
            time.sleep(0.04)  # the pace of the reading, not a wait for the server
    except (ConnectionResetError, socket.timeout):
        pass
    reader.close()
    head, _, body = received.partition(b"\r\n\r\n")
    length = re.search(rb"(?im)^content-length:\s*(\d+)", head)
    whole = length is not None and len(body) == int(length.group(1))
    check("an answer read steadily but slowly is sent whole", whole and time.monotonic() - started > 2,
          f"{len(body)} of {length.group(1).decode() if length else '?'} bytes in {time.monotonic() - started:.1f} s")
    # A client that stops reading is still cut off: the server closes its side within the deadline.
    with socket.socket() as stalled:
        stalled.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        stalled.settimeout(WAIT)
        stalled.connect(("127.0.0.1", paced_port))
        stalled.sendall(f"GET /api/settings HTTP/1.1\r\nHost: 127.0.0.1:{paced_port}\r\n\r\n".encode())
        stalled.recv(1024)
        deadline = time.monotonic() + WAIT
        gone = False
        while not gone and time.monotonic() < deadline:
            time.sleep(0.2)
            gone = server_connections(paced_port) == 0
        check("a client that stops reading is cut off", gone)
    request(paced_port, "POST", "/api/settings", b'{"key":"kWidget_devices","value":null}', JSON)
else:
    check("a server with a short transfer deadline starts", False)

# Answers nobody reads are held in memory together up to a cap: clients that ask for a large answer and
# never read it are refused (503) beyond it, instead of each holding one until its write deadline.
LARGE = b'{"key":"kWidget_devices","value":[' + b",".join([b'"' + b"d" * 250 + b'"'] * 4000) + b"]}"
status, _, _ = request(port, "POST", "/api/settings", LARGE, JSON)
check("a setting of almost 1 MiB is stored", status == 200, f"got {status}")
capped, capped_port = start("--max-held-answer-bytes", str(2 << 20))
if capped_port is not None:
    readers = []
    for _ in range(20):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1024)  # reads nothing, and takes little
        s.settimeout(WAIT)
        s.connect(("127.0.0.1", capped_port))
        s.sendall(f"GET /api/settings HTTP/1.1\r\nHost: 127.0.0.1:{capped_port}\r\n\r\n".encode())
        readers.append(s)
    statuses = []
    for s in readers:
        try:
            head = s.recv(16)
        except socket.timeout:
            head = b""
        statuses.append(int(head[9:12]) if head.startswith(b"HTTP/1.1 ") else None)
    check("unread answers beyond the cap are refused with 503", 503 in statuses and 200 in statuses, repr(statuses))
    for s in readers:
        s.close()
    answered = False
    for _ in range(50):  # the server lets go of the answers as it sees their connections closed
        status, _, _ = request(capped_port, "GET", "/api/settings")
        if status == 200:
            answered = True
            break
        time.sleep(0.1)
    check("a large answer is served once the readers have gone", answered)
else:
    check("a server with a cap on unread answers starts", False)
request(port, "POST", "/api/settings", b'{"key":"kWidget_devices","value":null}', JSON)

# Uploads on the disk are bounded together, from their first byte until their share is answered: a
# share whose length cannot fit beside them is refused before a byte is written, one without a length
# when it reaches the bound; the one held is still answered, and room comes back when it has been.
SHARE = "POST /api/share?name={name} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Type: application/octet-stream\r\n{framing}\r\n"
bounded, bounded_port = start("--max-upload-total", "0.5", "--max-upload", "1")  # 524,288 bytes together
bounded_tmp = os.path.join(device, "tmp")


def upload_bytes():
    """What the uploads in the phone's tmp/ hold on the disk now."""
    total = 0
    for folder, _, files in os.walk(bounded_tmp):
        total += sum(os.path.getsize(os.path.join(folder, f)) for f in files if os.path.exists(os.path.join(folder, f)))
    return total


def settle(condition):
    """Polls `condition` a bounded number of times, for what the server does in its own time."""
    for _ in range(50):
        if condition():
            return True
        time.sleep(0.1)
    return condition()


if bounded_port is not None:
    with connect(bounded_port) as holder:
        holder.sendall(SHARE.format(name="held.CR3", port=bounded_port, framing="Content-Length: 400000\r\n").encode() + b"II*\0" + bytes(299_996))
        check("the first share's 300,000 bytes reach the disk", settle(lambda: upload_bytes() == 300_000), f"{upload_bytes()} bytes")
        status, _, _ = exchange(bounded_port, SHARE.format(name="long.CR3", port=bounded_port, framing="Content-Length: 300000\r\n").encode() + bytes(300_000))
        check("a share whose length does not fit beside the uploads held is refused with 503", status == 503, f"got {status}")
        check("and nothing of it is written", upload_bytes() == 300_000, f"{upload_bytes()} bytes")
        chunked = b"".join(b"%x\r\n" % 30_000 + bytes(30_000) + b"\r\n" for _ in range(10)) + b"0\r\n\r\n"
        status, _, _ = exchange(bounded_port, SHARE.format(name="chunked.CR3", port=bounded_port, framing="Transfer-Encoding: chunked\r\n").encode() + chunked)
        check("a chunked share that reaches the bound is refused with 503", status == 503, f"got {status}")
        check("and what it wrote goes", settle(lambda: upload_bytes() == 300_000), f"{upload_bytes()} bytes")
        holder.sendall(bytes(100_000))
        status, _, _ = read_answer(holder, wait=WAIT * 3)
        check("the share held is answered", status == 200, f"got {status}")
    status, _, _ = exchange(bounded_port, SHARE.format(name="later.CR3", port=bounded_port, framing="Content-Length: 300000\r\nConnection: close\r\n").encode() + b"II*\0" + bytes(299_996))
    check("a share of the same length fits once the first has been answered", status == 200, f"got {status}")
else:
    check("a server with a bound on uploads held starts", False)

# Requests waiting for a worker are bounded: with one worker and room for one more, of eight asked at
# once some are refused with 503 and the others answered.
queued, queued_port = start("--workers", "1", "--max-queued", "1")
if queued_port is not None:
    askers = [connect(queued_port) for _ in range(8)]
    for s in askers:
        s.sendall(f"GET /api/surfaces HTTP/1.1\r\nHost: 127.0.0.1:{queued_port}\r\nConnection: close\r\n\r\n".encode())
    statuses = sorted(read_answer(s, wait=60)[0] or 0 for s in askers)
    for s in askers:
        s.close()
    check("requests beyond the queue are refused with 503, the rest answered", 503 in statuses and 200 in statuses and 0 not in statuses, repr(statuses))
else:
    check("a server with a bound on queued requests starts", False)

# Descriptors: the server raises its soft limit to the hard one, and keeps its connection cap below what
# the limit allows, so a crowd is answered 503 instead of waiting unaccepted while accept() fails.
raised, _ = start(descriptors=(256, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))
with open(f"/proc/{raised.pid}/limits") as f:
    soft = next(line.split()[3] for line in f if line.startswith("Max open files"))
check("the server raises its descriptor limit to the hard limit", soft == str(resource.getrlimit(resource.RLIMIT_NOFILE)[1]), soft)
few, few_port = start(descriptors=(96, 96))
if few_port is not None:
    crowd = [connect(few_port) for _ in range(40)]
    status, _, _ = request(few_port, "GET", "/")
    check("with 96 descriptors, a connection over the cap they allow is refused with 503", status == 503, f"got {status}")
    for s in crowd:
        s.close()
    check("the page is served once the crowd has gone", settle(lambda: page_answers(few_port)))
else:
    check("a server with 96 descriptors starts", False)

# Stopping: neither a client trickling a request nor a crowd of uploads keeps the server alive after
# SIGTERM or SIGINT, and the server ends itself: its scratch folder and every upload folder go with it.
def trickle(port):
    slow = connect(port)
    slow.sendall(b"POST /api/settings HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n{")
    stream = connect(port)
    stream.sendall(f"GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
    return [slow, stream]


def crowd_of_uploads(port):
    """Shares in one-byte chunks, begun and dropped over and over by four threads until stopped, at most
    300 each: the disk thread is busy making and filling upload folders when the signal comes."""
    crowd = upload_crowd(port)
    time.sleep(0.5)
    return [crowd]


def let_go(held):
    for item in held:
        if isinstance(item, tuple):
            item[0].set()
            for t in item[1]:
                t.join(timeout=WAIT)
        else:
            item.close()


# Each row: the signal, the load it comes under, how many times (a race is tried more than once), and
# how long the stop may take. Under a crowd of uploads nothing may be left behind, and the stop has
# the 2 s of any stop with work in progress, with room for a loaded machine.
STOPS = [
    (signal.SIGTERM, "with a request trickling", trickle, 1, 2),
    (signal.SIGINT, "with a request trickling", trickle, 1, 2),
    (signal.SIGTERM, "under a crowd of uploads", crowd_of_uploads, 4, 5),
]
stop_tmp = os.path.join(device, "tmp")
for sig, load_name, load, within in (row[:3] + row[4:] for row in STOPS for _ in range(row[3])):
    scratch_parent = tempfile.mkdtemp(prefix="serve-stop-")
    stopping, stopping_port = start(tmpdir=scratch_parent)
    if stopping_port is None:
        check(f"a server to stop with {sig.name} starts", False)
        continue
    uploads_before = set(os.listdir(stop_tmp)) if os.path.isdir(stop_tmp) else set()
    held = load(stopping_port)
    stopping.send_signal(sig)
    try:
        stopping.wait(timeout=within)
        check(f"{sig.name} {load_name} stops the server within {within} s", True)
        # Stopped by the server itself, not killed by the signal: its scratch folder is gone with it.
        uploads_left = [name for name in os.listdir(stop_tmp) if name.startswith("upload-") and name not in uploads_before]
        check(f"{sig.name} {load_name} stops the server cleanly, leaving no folder behind",
              stopping.returncode == 0 and os.listdir(scratch_parent) == [] and uploads_left == [],
              f"exit {stopping.returncode}, left {os.listdir(scratch_parent)} and {len(uploads_left)} upload folders")
    except subprocess.TimeoutExpired:
        check(f"{sig.name} {load_name} stops the server within {within} s", False)
    let_go(held)
    shutil.rmtree(scratch_parent, ignore_errors=True)

# The Host check holds on any address: a server listening on a loopback address it does not know
# by name still refuses a rebinding page's Host.
mapped, mapped_port = start("--host", "::ffff:127.0.0.1")
if mapped_port is not None:
    status, _, _ = request(mapped_port, "POST", "/api/settings", SETTING, JSON, host=f"evil.example:{mapped_port}")
    check("a rebinding page's Host is refused on an address other than 127.0.0.1", status == 403, f"got {status}")
    status, _, _ = request(mapped_port, "GET", "/api/settings", host=f"[::ffff:127.0.0.1]:{mapped_port}")
    check("the address the server listens on is a Host it answers", status == 200, f"got {status}")
else:
    check("a server on ::ffff:127.0.0.1 starts", False)
# A name the Host check could never match is a mistake on the command line, not silently dropped.
for wrong in ("not a name", "http://phone.test/", "phone.test:99999"):
    refused, refused_port = start("--allow-host", wrong)
    try:
        refused.wait(timeout=WAIT)
    except subprocess.TimeoutExpired:
        pass
    message = refused.stderr.read().strip() if refused.poll() is not None else ""
    check(f"--allow-host {wrong!r} stops the server from starting, saying why in one line",
          refused_port is None and refused.returncode not in (None, 0) and message and "\n" not in message, message)
allowed, allowed_port = start("--allow-host", "phone.test")
if allowed_port is not None:
    status, _, _ = request(allowed_port, "GET", "/api/settings", host=f"phone.test:{allowed_port}")
    check("a name given with --allow-host is answered", status == 200, f"got {status}")
else:
    check("a server with --allow-host starts", False)

for s in servers:
    if s.poll() is None:
        s.terminate()
    try:
        s.wait(timeout=10)
    except subprocess.TimeoutExpired:
        s.kill()
shutil.rmtree(device, ignore_errors=True)
check.finish()
