#!/usr/bin/env python3
"""What a tap on a widget opens, the same table through every place that shows it: `widget tap`
(JSON, text and exit status), the live page's tap route, and the gallery's image maps. The points
and answers come from the widget views' layout numbers and the platform's rules (see
WidgetTapTests.cpp): a small widget is one tap target; a medium one opens the Link under the finger,
else launches the host app; Lock Screen widgets honour their Links as medium ones do (assumed).

    widget_tap_check.py QUORVEL_BINARY
"""
import html.parser
import json
import os
import re
import subprocess
import sys
import tempfile

import serve_client
from checks import Checks, scratch_root

quorvel = sys.argv[1]
check = Checks()
scratch_root("quorvel-widget-tap-")
device = tempfile.mkdtemp(prefix="phone-")  # no settings: the device list is ["1"]
env = dict(os.environ, QUORVEL_DEVICE=device)


def url(code):
    return f"quorvelapp://widget_open?device={code}"


# (name, kind, family, x, y, opened, activity's kind or None, ignoredLink, or the size an error names)
ROWS = [
    ("small, on the 1x button", "Quorvel_Widget", "systemSmall", 43, 79, None, "Quorvel_Widget", url(0)),
    ("small, on the front-camera button", "Quorvel_Widget", "systemSmall", 115, 79, None, "Quorvel_Widget", url(99)),
    ("small, on the background", "Quorvel_Widget", "systemSmall", 5, 5, None, "Quorvel_Widget", None),
    ("medium, on the 1x button", "Quorvel_Widget", "systemMedium", 129, 79, url(0), None, None),
    ("medium, on the front-camera button", "Quorvel_Widget", "systemMedium", 209, 79, url(99), None, None),
    ("medium, between the buttons", "Quorvel_Widget", "systemMedium", 169, 79, None, "Quorvel_Widget", None),
    ("Lock Screen main lens, on its button", "Quorvel_LockScreenWidgetFor1x", "accessoryCircular", 36, 36, url(0), None, None),
    ("Lock Screen main lens, on the ring", "Quorvel_LockScreenWidgetFor1x", "accessoryCircular", 3, 36, None,
     "Quorvel_LockScreenWidgetFor1x", None),
    ("Lock Screen front lens, a Link filling it", "Quorvel_LockScreenWidgetForQuickStart", "accessoryCircular", 2, 36, url(99), None, None),
]
OUTSIDE = [
    ("medium, right of its frame", "Quorvel_Widget", "systemMedium", 339, 79, "338x158"),
    ("small, above its frame", "Quorvel_Widget", "systemSmall", 79, -0.5, "158x158"),
]


def expected(row):
    name, kind, family, x, y, opened, activity, ignored = row
    return {"opened": opened, "ignoredLink": ignored,
            "activity": {"type": activity, "userInfo": {"kind": activity, "family": family}} if activity else None}


def seen(answer):
    return {k: answer.get(k) for k in ("opened", "ignoredLink", "activity")}


def tap(*args):
    return subprocess.run([quorvel, *args], env=env, capture_output=True, text=True, timeout=60)


# The command line: JSON, the same in words, and a point off the widget a wrong command line.
for row in ROWS:
    name, kind, family, x, y = row[:5]
    at = ["widget", "tap", "--kind", kind, "--family", family, "--at", f"{x},{y}"]
    done = tap("--json", *at)
    answer = json.loads(done.stdout) if done.returncode == 0 else {}
    check(f"widget tap, {name}", seen(answer) == expected(row), f"{done.returncode} {seen(answer)} {done.stderr.strip()}")
    check(f"widget tap, {name}: the rule in words", bool(answer.get("rule")), repr(answer))
said = tap("widget", "tap", "--kind", "Quorvel_Widget", "--family", "systemSmall", "--at", "43,79").stdout
check("widget tap in words: the whole small widget launched the app, the button ignored",
      said.startswith("the whole widget launched the host app") and url(0) in said and "one tap target" in said, said)
for name, kind, family, x, y, size in OUTSIDE:
    done = tap("widget", "tap", "--kind", kind, "--family", family, "--at", f"{x},{y}")
    lines = done.stderr.strip().splitlines()
    check(f"widget tap, {name}: exit 2 with one line naming the size", done.returncode == 2 and len(lines) == 1 and size in lines[0],
          f"{done.returncode} {done.stderr!r}")
helped = tap("widget", "tap", "--help").stdout
check("widget tap --help states the Lock Screen's assumption", "accessoryCircular" in helped and "assumed" in helped, helped)

# The live page's tap route.
server = subprocess.Popen([quorvel, "serve", "--port", "0"], env=env, stdout=subprocess.PIPE, text=True)
try:
    match = re.search(r"http://127\.0\.0\.1:(\d+)/", server.stdout.readline())
    if check("serve names its address", match):
        port = int(match.group(1))
        headers = {"Content-Type": "application/json"}
        for row in ROWS:
            name, kind, family, x, y = row[:5]
            body = json.dumps({"kind": kind, "family": family, "x": x, "y": y}).encode()
            status, _, answer = serve_client.request(port, "POST", "/api/tap", body, headers)
            answer = json.loads(answer) if status == 200 else {}
            check(f"the page's tap, {name}", seen(answer) == expected(row), f"{status} {answer}")
        # The keyboard's tap has no point: the widget as a whole, off every link (even one filling it).
        for kind, family in [("Quorvel_Widget", "systemSmall"), ("Quorvel_Widget", "systemMedium"),
                             ("Quorvel_LockScreenWidgetForQuickStart", "accessoryCircular")]:
            body = json.dumps({"kind": kind, "family": family, "whole": True}).encode()
            status, _, answer = serve_client.request(port, "POST", "/api/tap", body, headers)
            answer = json.loads(answer) if status == 200 else {}
            check(f"the page's tap on the whole {family} {kind}", seen(answer) == expected(("", kind, family, 0, 0, None, kind, None)),
                  f"{status} {answer}")
        for name, kind, family, x, y, size in OUTSIDE:
            body = json.dumps({"kind": kind, "family": family, "x": x, "y": y}).encode()
            status, _, answer = serve_client.request(port, "POST", "/api/tap", body, headers)
            check(f"the page's tap, {name}: refused naming the size", status == 400 and size.encode() in answer, f"{status} {answer!r}")
finally:
    server.terminate()
    server.wait(timeout=30)


# The gallery's maps: the first area holding the point (as a browser picks it) says what opens.
class Maps(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.maps, self.images, self.current = {}, {}, None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "img" and "usemap" in a:
            self.images[a["src"]] = a["usemap"].lstrip("#")
        elif tag == "map":
            self.current = a["name"]
            self.maps[self.current] = []
        elif tag == "area":
            self.maps[self.current].append(a)


gallery = tempfile.mkdtemp(prefix="gallery-")
done = tap("--lang", "en", "gallery", "--quiet", "--out", gallery, "--only", "390x844/Quorvel_*-system*_light-en,390x844/Quorvel_Lock*-en")
check("the gallery draws the widgets", done.returncode == 0, done.stderr)
maps = Maps()
maps.feed(open(os.path.join(gallery, "index.html"), encoding="utf-8").read() if done.returncode == 0 else "")
for row in ROWS:
    name, kind, family, x, y, opened, activity, ignored = row
    picture = next((src for src in maps.images if src.startswith(f"{kind}-{family}")), None)
    areas = maps.maps.get(maps.images.get(picture), [])
    hit = None
    for area in areas:
        x0, y0, x1, y1 = (float(v) for v in area["coords"].split(","))
        if x0 <= x <= x1 and y0 <= y <= y1:
            hit = area
            break
    got = (hit or {}).get("href"), (hit or {}).get("data-ignored-link")
    check(f"the gallery's map, {name}", got == (opened or "#", ignored), f"{picture}: {got} of {areas}")

check.finish()
