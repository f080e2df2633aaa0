#!/usr/bin/env python3
"""The live page offers the phone `quorvel serve` was started with, however odd: a screen, system
or language outside the page's usual lists is among its options (the page picks its phone from
them, and would otherwise show another), and the page's request for it is answered.

    serve_phone_offers.py QUORVEL_BINARY
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import urllib.parse

import serve_client
from checks import Checks

quorvel = sys.argv[1]
check = Checks()

# (the phone on the command line, the page's option each value must be among)
PHONES = [
    (["--screen", "400x900"], "screen", "screens", "400x900"),
    (["--os", "18.1"], "os", "systems", "18.1"),
    (["--lang", "fr"], "lang", "languages", "fr"),
    (["--screen", "390x844"], "screen", "screens", "390x844"),  # one it offers already: listed once
]

for options, param, listed, value in PHONES:
    device = tempfile.mkdtemp(prefix="quorvel-serve-offers-")
    server = subprocess.Popen([quorvel, *options, "serve", "--port", "0"], env=dict(os.environ, QUORVEL_DEVICE=device),
                              stdout=subprocess.PIPE, text=True)
    try:
        match = re.search(r"http://127\.0\.0\.1:(\d+)/", server.stdout.readline())
        if not check(f"{options}: the server names its address", match):
            continue
        port = int(match.group(1))
        status, _, body = serve_client.request(port, "GET", "/api/phone")
        phone = json.loads(body) if status == 200 else {}
        check(f"{options}: the page's default is the phone's", phone.get("defaults", {}).get(param) == value, repr(phone.get("defaults")))
        check(f"{options}: the page offers it, once", phone.get(listed, []).count(value) == 1, repr(phone.get(listed)))
        status, _, body = serve_client.request(port, "GET", "/api/surfaces?" + urllib.parse.urlencode({param: value}))
        check(f"{options}: the page's drawing of it is answered", status == 200, f"{status} {body[:200]!r}")
    finally:
        server.terminate()
        server.wait(timeout=30)
        shutil.rmtree(device, ignore_errors=True)

check.finish()
