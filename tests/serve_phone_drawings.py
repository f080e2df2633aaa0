#!/usr/bin/env python3
"""Phone mode of `quorvel serve`: a widget shows what its own last reload drew, whatever else the
server is asked to draw meanwhile. A widget that shows old settings keeps its picture until a
reload of it, when the host app reloads another kind, and when another tab asks for another
phone; a page on a phone that never drew it sees it reloaded first (that phone's look is a
change of the system), never today's settings under a "shows old settings" note.

    serve_phone_drawings.py QUORVEL_BINARY
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

import serve_client
from checks import Checks

quorvel = sys.argv[1]
check = Checks()


def pictures(answer):
    return {(w["kind"], w["family"]): w["image"] for w in answer.get("home", []) + answer.get("lock", [])}


def stale_kinds(answer):
    return {kind for kind, s in answer["schedule"].items() if s["staleSince"] is not None}


class Phone:
    def __init__(self):
        self.device = tempfile.mkdtemp(prefix="quorvel-phone-drawings-")
        self.env = dict(os.environ, QUORVEL_DEVICE=self.device)
        self.settings("set", "kWidget_devices", '["0.5","1","2","3"]')
        self.server = subprocess.Popen([quorvel, "serve", "--port", "0"], env=self.env, stdout=subprocess.PIPE, text=True)
        match = re.search(r"http://127\.0\.0\.1:(\d+)/", self.server.stdout.readline())
        if not match:
            self.close()
            raise SystemExit("FAIL: the server named no address")
        self.port = int(match.group(1))

    def settings(self, *args):
        subprocess.run([quorvel, "settings", *args], env=self.env, check=True, capture_output=True, timeout=60)

    def surfaces(self, query):
        status, _, body = serve_client.request(self.port, "POST", "/api/surfaces?mode=phone&" + query)
        if status != 200:
            raise SystemExit(f"FAIL: /api/surfaces?{query}: {status} {body[:300]!r}")
        return json.loads(body)

    def reload(self, kind):
        body = json.dumps({"kind": kind, "foreground": True}).encode()
        status, _, answer = serve_client.request(self.port, "POST", "/api/reload", body, {"Content-Type": "application/json"})
        if status != 200:
            raise SystemExit(f"FAIL: /api/reload: {status} {answer[:300]!r}")

    def close(self):
        self.server.terminate()
        self.server.wait(timeout=30)
        shutil.rmtree(self.device, ignore_errors=True)


def placeholders(answer):
    return {(w["kind"], w["family"]) for w in answer["home"] + answer["lock"] if w.get("placeholder")}


def shown_first(phone, query):
    """A fresh phone's first drawing shows each widget's placeholder until its first timeline is
    drawn, and the page draws again at once: both drawings."""
    added = phone.surfaces(query)
    return added, phone.surfaces(query)


# The background the settings choose shows on this kind's pictures; the host app reloads another.
SHOWS_SETTINGS = "Quorvel_Widget"


def another(kinds):
    return next(kind for kind in kinds if kind != SHOWS_SETTINGS)


# (what happens between the settings change and the page's next drawing)
CASES = [
    ("the host app reloads one kind", lambda phone, kinds: phone.reload(another(kinds))),
    ("another tab draws another phone", lambda phone, kinds: phone.surfaces("lang=en&text=accessibility2")),
]

for what, meanwhile in CASES:
    phone = Phone()
    try:
        added, first = shown_first(phone, "lang=en")
        every = {(w["kind"], w["family"]) for w in added["home"] + added["lock"]}
        check(f"{what}: a widget just added shows its placeholder first", every and placeholders(added) == every, repr(placeholders(added)))
        check(f"{what}: the next drawing shows its first timeline", not placeholders(first), repr(placeholders(first)))
        check(f"{what}: the placeholder is not the timeline's picture", all(pictures(added)[k] != pictures(first)[k] for k in every))
        kinds = sorted(first["schedule"])
        check(f"{what}: the phone shows {SHOWS_SETTINGS} and another kind", SHOWS_SETTINGS in kinds and len(kinds) >= 2, repr(kinds))
        if what.startswith("another tab"):
            phone.surfaces("lang=en&text=accessibility2")  # that tab was open before the change too
        phone.settings("set", "kWidget_bg_color", '"2"')
        stale = phone.surfaces("lang=en")
        check(f"{what}: every widget shows old settings after the change", stale_kinds(stale) == set(kinds), repr(stale_kinds(stale)))
        check(f"{what}: and keeps its picture", pictures(stale) == pictures(first))
        meanwhile(phone, kinds)
        after = phone.surfaces("lang=en")
        still = stale_kinds(after)
        redrawn = [key for key in pictures(after) if key[0] in still and pictures(after)[key] != pictures(first).get(key)]
        check(f"{what}: a widget still showing old settings keeps the picture its last reload drew", not redrawn, repr(redrawn))
        if what.startswith("the host app"):
            check(f"{what}: the kind reloaded shows the new settings", another(kinds) not in still, repr(still))
            check(f"{what}: the others still show old settings", set(kinds) - {another(kinds)} <= still, repr(still))
    finally:
        phone.close()

# A phone no page drew before, opened while the widgets show old settings: what it shows is a reload's.
phone = Phone()
try:
    shown_first(phone, "lang=en")
    phone.settings("set", "kWidget_bg_color", '"2"')
    other = phone.surfaces("lang=en&appearance=dark")
    reasons = {s["lastReload"]["reason"] for s in other["schedule"].values() if s["lastReload"]}
    check("a phone first drawn while the widgets show old settings: it shows no widget as stale", not stale_kinds(other),
          repr(stale_kinds(other)))
    check("a phone first drawn while the widgets show old settings: they were reloaded as a change of the system",
          reasons == {"system change"}, repr(reasons))
finally:
    phone.close()

check.finish()
