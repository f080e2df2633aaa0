#!/usr/bin/env python3
"""What `quorvel serve` refuses: paths outside the phone, uploads over the limit, malformed and
foreign requests. Each gets a 4xx with a one-line JSON error, nothing is written outside the
phone, and the server goes on serving the page after every one.

    serve_refusals.py QUORVEL_BINARY
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import uuid

import serve_client
from checks import Checks

quorvel = sys.argv[1]
device = tempfile.mkdtemp(prefix="quorvel-serve-refusals-")
env = dict(os.environ, QUORVEL_DEVICE=device)
LIMIT = 10 * 1024  # --max-upload 0.009765625 MiB
# What a server killed half-way through an upload two hours ago left behind.
stale = os.path.join(device, "tmp", "upload-KILLED")
os.makedirs(stale)
with open(os.path.join(stale, "IMG_1.CR3"), "wb") as f:
    f.write(b"II*\0" + bytes(1000))
two_hours_ago = time.time() - 7200
os.utime(stale, (two_hours_ago, two_hours_ago))
server = subprocess.Popen([quorvel, "serve", "--port", "0", "--max-upload", str(LIMIT / 1024 / 1024)], env=env,
                          stdout=subprocess.PIPE, text=True)
line = server.stdout.readline()
match = re.search(r"http://127\.0\.0\.1:(\d+)/", line)
if not match:
    print("FAIL: the server named no address:", line)
    sys.exit(1)
port = int(match.group(1))
# A link inside the phone that points out of it.
os.symlink("/etc", os.path.join(device, "escape"))
outside_name = f"quorvel-refusal-{uuid.uuid4().hex}.CR3"

check = Checks()
check("a killed server's old upload is cleared at start", not os.path.exists(stale))


def exchange(raw):
    return serve_client.exchange(port, raw)


def request(method, path, body=b"", headers=None, host=None):
    return serve_client.request(port, method, path, body, headers, host)


JSON = {"Content-Type": "application/json"}
BIG = b"II*\0" + bytes(LIMIT + 1)
# (what is tried, the request, the status it must get)
REFUSALS = [
    ("a path climbing out of the phone", lambda: request("GET", "/phone/../../../../etc/passwd"), 403),
    ("a percent-encoded climb", lambda: request("GET", "/phone/%2e%2e/%2e%2e/%2e%2e/etc/passwd"), 403),
    ("an absolute path", lambda: request("GET", "/phone//etc/passwd"), 403),
    ("a link inside the phone that leads out", lambda: request("GET", "/phone/escape/passwd"), 403),
    ("a file the phone does not have", lambda: request("GET", "/phone/no/such/file"), 404),
    ("a page the server does not have", lambda: request("GET", "/etc/passwd"), 404),
    ("an upload over the limit", lambda: request("POST", "/api/share?name=big.CR3", BIG, {"Content-Type": "application/octet-stream"}), 413),
    ("an upload over the limit, in chunks", lambda: exchange(
        f"POST /api/share?name=big.CR3 HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n".encode()
        + b"".join(b"%x\r\n" % 4096 + bytes(4096) + b"\r\n" for _ in range(4)) + b"0\r\n\r\n"), 413),
    ("a malformed request line", lambda: exchange(b"GARBAGE\r\n\r\n"), 400),
    ("a request line without a version", lambda: exchange(b"GET /\r\n\r\n"), 400),
    ("a body that is not JSON", lambda: request("POST", "/api/settings", b"{", JSON), 400),
    ("a JSON body that is not an object", lambda: request("POST", "/api/settings", b"[1]", JSON), 400),
    ("a setting the page may not write", lambda: request("POST", "/api/settings", b'{"key":"pending_shared_photo","value":1}', JSON), 400),
    ("a setting no property list holds", lambda: request("POST", "/api/settings", b'{"key":"kWidget_devices","value":{"data":"%%%"}}', JSON), 400),
    ("a JSON write sent as a form", lambda: request("POST", "/api/settings", b'{"key":"kWidget_bg_color","value":"2"}',
                                                    {"Content-Type": "application/x-www-form-urlencoded"}), 415),
    ("a write from another site's page", lambda: request("POST", "/api/settings", b'{"key":"kWidget_bg_color","value":"2"}',
                                                         dict(JSON, Origin="http://evil.example")), 403),
    ("a request for another host name", lambda: request("GET", "/api/phone", host="evil.example"), 403),
    ("a language that is not a language tag", lambda: request("GET", "/api/surfaces?lang=../../x"), 400),
    ("a screen that is not WxH", lambda: request("GET", "/api/surfaces?screen=huge"), 400),
    ("a system version that is not one", lambda: request("GET", "/api/surfaces?os=18;rm"), 400),
    ("an unknown view-finder event", lambda: request("POST", "/api/locked", b'{"script":"appear,explode"}', JSON), 400),
    ("a tap without a point", lambda: request("POST", "/api/tap", b'{"kind":"Quorvel_Widget","family":"systemMedium"}', JSON), 400),
    ("a tap on a widget the phone does not have", lambda: request("POST", "/api/tap", b'{"kind":"Nope","family":"systemMedium","x":1,"y":1}', JSON), 404),
]

for name, send, expected in REFUSALS:
    status, head, body = send()
    serve_client.check_refusal(check, name, (status, head, body), expected)
    check(name + ": no file of /etc served", b"root:" not in body)
    status, _, _ = request("GET", "/")
    check(f"the page is served after {name}", status == 200, f"got {status}")

# An upload under the limit with a hostile name lands in the phone under a clean name.
status, _, body = request("POST", f"/api/share?name=..%2F..%2F..%2F..%2Ftmp%2F{outside_name}", b"II*\0" + bytes(100),
                          {"Content-Type": "application/octet-stream"})
answer = json.loads(body) if status == 200 else {}
check("a hostile upload name is shared", status == 200, f"got {status}: {body[:200]!r}")
check("under a sanitized name", answer.get("uploaded", {}).get("name") == outside_name, repr(answer.get("uploaded")))
check("and nothing is written outside the phone", not os.path.exists(os.path.join("/tmp", outside_name)))
check("the pending record names its original name", (answer.get("pendingRecord") or {}).get("original_name") == outside_name)
check("the phone's tmp holds no upload afterwards", os.listdir(os.path.join(device, "tmp")) == [])
inbox = os.path.join(device, "Containers/Shared/AppGroup/group.quorvel/shared_photos")
check("the inbox holds the one photo under the limit", len(os.listdir(inbox)) == 1, repr(os.listdir(inbox)))
check("the server is still running", server.poll() is None)
# A second server cannot take the same port (and half of this one's requests) from it.
try:
    second = subprocess.run([quorvel, "serve", "--port", str(port)], env=env, capture_output=True, text=True, timeout=30)
    check("a second server on the same port is refused", second.returncode == 1 and "cannot listen" in second.stderr,
          f"exit {second.returncode}: {second.stderr}")
except subprocess.TimeoutExpired:
    check("a second server on the same port is refused", False, "it started serving the same port")

server.terminate()
try:
    server.wait(timeout=10)
except subprocess.TimeoutExpired:
    server.kill()
    check("the server stops on SIGTERM", False)
shutil.rmtree(device, ignore_errors=True)
check.finish()
