#!/usr/bin/env python3
"""The gallery page: every picture it names exists, is a PNG of the right pixel size, and every
image-map area outlines a link of that surface's node list or, last, the whole widget."""
import html.parser
import json
import os
import re
import struct
import subprocess
import sys
import tempfile

quorvel = sys.argv[1]
device = tempfile.mkdtemp(prefix="quorvel-gallery-phone-")
out = tempfile.mkdtemp(prefix="quorvel-gallery-")
env = dict(os.environ, QUORVEL_DEVICE=device)


def run(*args):
    return subprocess.run([quorvel, *args], env=env, check=True, capture_output=True, text=True).stdout


run("settings", "set", "kWidget_devices", '["0.5","1","2","3"]')
run("gallery", "--out", out)


class Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.images, self.maps, self.current = [], {}, None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "img":
            self.images.append(a)
        elif tag == "map":
            self.current = a["name"]
            self.maps[self.current] = []
        elif tag == "area":
            self.maps[self.current].append(a)


page = Page()
page.feed(open(os.path.join(out, "index.html"), encoding="utf-8").read())
failures, checked = [], 0
render_cache = {}
for img in page.images:
    checked += 1
    path = os.path.join(out, img["src"])
    if not os.path.isfile(path):
        failures.append(f"missing {img['src']}")
        continue
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        failures.append(f"not a PNG: {img['src']}")
        continue
    w, h = struct.unpack(">II", head[16:24])
    if (w, h) != (round(float(img["width"]) * 3), round(float(img["height"]) * 3)):
        failures.append(f"{img['src']}: {w}x{h} pixels for {img['width']}x{img['height']} points")
    areas = page.maps[img["usemap"].lstrip("#")]
    # Widgets: compare with a fresh render of the same surface through the command line.
    name = img["src"]
    if name.startswith("Quorvel_"):
        # KIND-FAMILY[_LOOK]-LANG.png, LOOK an appearance (clear-light has a dash of its own) or "placeholder".
        kind, variant, lang = re.fullmatch(r"(Quorvel_[^-]+)-(.+)-(en|zh-Hans)\.png", name).groups()
        family, _, look = variant.partition("_")  # e.g. systemMedium_dark, systemSmall_placeholder
        request = "placeholder" if look == "placeholder" else "timeline"
        appearance = "light" if look in ("", "placeholder") else look
        nodes = json.loads(run("--json", "--lang", lang, "widget", "render", "--kind", kind, "--family", family,
                               "--appearance", appearance, "--request", request))["nodes"]
        # One area per link, where the system honours it the link's URL (a small widget ignores
        # its links: "#", the link named as ignored), then one over the whole widget.
        small = family == "systemSmall"
        links = sorted(("#" if small else n["url"], n["url"] if small else None, n["frame"]["x"], n["frame"]["y"],
                        n["frame"]["x"] + n["frame"]["width"], n["frame"]["y"] + n["frame"]["height"]) for n in nodes if n["type"] == "link")
        got = sorted((a["href"], a.get("data-ignored-link"), *[float(v) for v in a["coords"].split(",")]) for a in areas[:-1])
        if [(u, i, *[round(v, 3) for v in r]) for u, i, *r in links] != [(u, i, *[round(v, 3) for v in r]) for u, i, *r in got]:
            failures.append(f"{name}: areas {got} but links {links}")
        whole = [float(v) for v in areas[-1]["coords"].split(",")] if areas else []
        if whole != [0, 0, float(img["width"]), float(img["height"])]:
            failures.append(f"{name}: the last area {whole} is not the whole widget")
        if not links:
            failures.append(f"{name}: no links")
    elif name.startswith("control"):
        if [a["href"] for a in areas] != ["quorvelapp://widget_open"]:
            failures.append(f"{name}: control area {areas}")
    elif areas:
        failures.append(f"{name}: unexpected areas")
if checked < 18:
    failures.append(f"only {checked} pictures on the page")
for f in failures:
    print("FAIL:", f)
print(f"{checked - len(failures)} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
