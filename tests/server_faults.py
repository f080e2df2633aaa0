#!/usr/bin/env python3
"""`quorvel serve` reached from elsewhere: a GET or HEAD changes nothing (an <img> on any page sends
one), a browser that says the request comes from another site is refused everywhere but the page,
a chunked body with bare line feeds is answered 400, and listening beyond this machine warns.

    server_faults.py QUORVEL_BINARY
"""
import os
import re
import subprocess
import sys
import tempfile

import serve_client
from checks import Checks, scratch_root

quorvel = sys.argv[1]
check = Checks()
scratch_root("quorvel-server-faults-")
device = tempfile.mkdtemp()
env = dict(os.environ, QUORVEL_DEVICE=device)
record = os.path.join(device, "WidgetCenter.json")


def record_bytes():
    try:
        with open(record, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def start(*args):
    server = subprocess.Popen([quorvel, "serve", "--port", "0", *args], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    match = re.search(r"http://[^:]+:(\d+)/", server.stdout.readline())
    if not match:
        server.kill()
        raise SystemExit("FAIL: the server named no address")
    return server, int(match.group(1))


def stop(server):
    server.terminate()
    _, err = server.communicate(timeout=30)
    return err


# Beyond this machine only when named, and then with a warning.
server, _ = start("--host", "0.0.0.0")
warning = stop(server)
check("--host 0.0.0.0 warns that anyone on the network can drive the phone", "anyone on the network can drive the phone" in warning, warning)

server, port = start()
try:
    # The image a foreign page shows: neither Origin nor Referer, and a Phone-mode drawing that
    # says the system changed.
    phone_change = "/api/surfaces?mode=phone&change=system"
    before = record_bytes()
    for method in ("GET", "HEAD"):
        status, head, _ = serve_client.request(port, method, phone_change)
        check(f"{method} of a Phone-mode drawing: 405, POST allowed", status == 405 and re.search(r"(?im)^allow: POST\r?$", head), head)
    check("GET and HEAD of a Phone-mode drawing leave the widget record as it was", record_bytes() == before, repr(record_bytes())[:200])

    # (what a browser sends, the path, its Sec-Fetch-Site, the status)
    FROM_ELSEWHERE = [
        ("an image from a page on another port", "/api/surfaces?mode=preview", "same-site", 403),
        ("another site's read of the settings", "/api/settings", "cross-site", 403),
        ("another site's read of a phone's file", "/phone/WidgetCenter.json", "cross-site", 403),
        ("the page's script from another site", "/app.js", "cross-site", 403),
        ("the page opened from a link on another site", "/", "cross-site", 200),
        ("the page's own read of the settings", "/api/settings", "same-origin", 200),
    ]
    for what, path, site, expected in FROM_ELSEWHERE:
        answer = serve_client.request(port, "GET", path, headers={"Sec-Fetch-Site": site})
        if expected == 200:
            check(what + ": served", answer[0] == 200, repr(answer[:2]))
        else:
            serve_client.check_refusal(check, what, answer, expected)
    check("requests from elsewhere leave the widget record as it was", record_bytes() == before)

    status, _, body = serve_client.request(port, "POST", phone_change)
    check("a POST of a Phone-mode drawing plays the phone's reloads", status == 200 and record_bytes() not in (None, before),
          f"{status} {body[:200]!r}")

    # A chunked body whose lines end in bare line feeds: answered, never left hanging.
    BARE = [
        ("every line", b"5\nhello\n0\n\n"),
        ("the size line", b"5\nhello\r\n0\r\n\r\n"),
        ("the last chunk", b"5\r\nhello\r\n0\n\n"),
    ]
    chunked = (f"POST /api/settings HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Type: application/json\r\n"
               "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n").encode()
    for what, body in BARE:
        # Sent whole and then half-closed: the client has said all it will say.
        serve_client.check_refusal(check, f"a chunked body with a bare line feed ending {what}",
                                   serve_client.exchange(port, chunked + body, half_close=True), 400)
    # Line feeds inside a chunk's data are data: pretty-printed JSON, sent in chunks, is taken.
    data = b'{\n "key": "kWidget_bg_color",\n "value": "2"\n}\n'
    for pieces in ([data], [data[:7], data[7:]]):
        body = b"".join(b"%x\r\n%s\r\n" % (len(p), p) for p in pieces) + b"0\r\n\r\n"
        status, _, answer = serve_client.exchange(port, chunked + body)
        check(f"a chunked body with line feeds in its data ({len(pieces)} chunks) is taken", status == 200, f"{status} {answer[:200]!r}")
    status, _, _ = serve_client.request(port, "GET", "/")
    check("the server goes on serving after them", status == 200)
finally:
    stop(server)

check.finish()
