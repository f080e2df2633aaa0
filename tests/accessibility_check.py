#!/usr/bin/env python3
"""What VoiceOver finds on each deliverable surface, against a table written by hand from the
extensions' view code and the platform's rules (a text says what it shows; a picture from a bundle
says its name, looked up as a string key; a link is one element labelled from its content with the
link trait; colours are nothing; a tap makes a view activatable without the button trait; a UIKit
label says its text, an activity indicator "In progress"; Control Center's control is a button
that says its title); then `quorvel audit`'s baseline, report folder and hostile baselines.

    accessibility_check.py QUORVEL_BINARY
"""
import errno
import json
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

from checks import Checks, Tool, scratch_root, selected_part

scratch_root("quorvel-accessibility-check-")

quorvel = sys.argv[1]
work = tempfile.mkdtemp(prefix="quorvel-a11y-")
run = Tool(quorvel, os.path.join(work, "phone"))
env = run.env
check = Checks()
NARROW = ["--screens", "390x844", "--appearances", "light"]
run("settings", "set", "kWidget_devices", '["0.5","1","2","3"]')

IMAGE, LINK, TEXT, BUTTON, BUSY = ["image"], ["link"], ["staticText"], ["button"], ["updatesFrequently"]
# (surface slug without the language, language) -> [(label, traits, activates)] in reading order.
# The medium widget reads its background picture (top-left-most) and then its buttons leading to
# trailing; the small one its background, then its two rows; the view finder its icon above its
# line, both taking the screen-wide tap; the share overlay its spinner above its line.
LENSES = [("bg_image1", IMAGE, False), ("0.5×", LINK, True), ("1×", LINK, True)]
EXPECTED = {
    "Quorvel_Widget-systemMedium_light": LENSES + [("2×", LINK, True), ("3×", LINK, True), ("selfie_image", LINK, True)],
    # Four or more labels show positions 0, 1 and 3 and the front camera.
    "Quorvel_Widget-systemSmall_light": LENSES + [("3×", LINK, True), ("selfie_image", LINK, True)],
    # Only the label "1" makes a button; its text is the key "1×", the same in both languages.
    "Quorvel_LockScreenWidgetFor1x-accessoryCircular": [("1×", LINK, True)],
    # The face's empty text draws nothing; the selfie picture inside the link labels it.
    "Quorvel_LockScreenWidgetForQuickStart-accessoryCircular": [("selfie_image", LINK, True)],
    "view_finder-prompting": [("icon_c", IMAGE, True), ("解锁以启动澄屿相机", TEXT, True)],
    "view_finder-failed": [("icon_c", IMAGE, True), ("解锁失败，点击重试", TEXT, True)],
}
BY_LANGUAGE = {
    "en": {"control-brevanta_camera_app_Quorvel-Widget": [("Tessiq Camera", BUTTON, True)],
           "share_overlay-importing": [("In progress", BUSY, False), ("Importing RAW photo…", TEXT, False)],
           "share_overlay-failed__not_a_RAW_photo": [("In progress", BUSY, False), ("RAW photos only.", TEXT, False)]},
    "zh-Hans": {"control-brevanta_camera_app_Quorvel-Widget": [("澄屿相机", BUTTON, True)],
                # The spinner's label is the system's own, in the phone's language.
                "share_overlay-importing": [("进行中", BUSY, False), ("正在导入 RAW 照片…", TEXT, False)]},
}

def audit_tables():
    audited = run("--json", "audit", *NARROW)
    check("audit runs (exit 1: our surfaces have findings)", audited.returncode == 1, audited.stderr[-400:])
    report = json.loads(audited.stdout) if audited.stdout.startswith("{") else {"surfaces": []}
    surfaces = {s["name"]: s for s in report["surfaces"]}
    for language in ("en", "zh-Hans"):
        table = dict(EXPECTED, **BY_LANGUAGE[language])
        for slug, expected in table.items():
            name = f"390x844/{slug}-{language}"
            surface = surfaces.get(name)
            if not check(f"{name} is audited", surface is not None, sorted(surfaces)[:5]):
                continue
            actual = [(e["label"], e["traits"], e["activationFrame"] is not None) for e in surface["elements"]]
            check(f"{name}: VoiceOver visits {expected}", actual == expected, repr(actual))

    # The same surfaces through the commands that draw them: what they answer carries the elements.
    rendered = run("--json", "widget", "render", "--kind", "Quorvel_Widget", "--family", "systemMedium")
    answer = json.loads(rendered.stdout) if rendered.returncode == 0 else {}
    links = [n["frame"] for n in answer.get("nodes", []) if n["type"] == "link"]
    frames = [e["frame"] for e in answer.get("elements", []) if "link" in e["traits"]]
    check("widget render: each link element covers its tappable area", links and frames == links, f"{frames} vs {links}")

    # Findings that follow from the rules, on the medium widget and the view finder.
    def findings_of(name):
        return {(f["check"], f["element"]["label"]) for f in surfaces.get(name, {}).get("findings", [])}


    medium = findings_of("390x844/Quorvel_Widget-systemMedium_light-en")
    for expected in [("description", "bg_image1"), ("description", "selfie_image"), ("dynamicType", "1×")]:
        check(f"medium widget: finding {expected}", expected in medium, repr(sorted(medium)))
    check("medium widget: its 64-point buttons are large enough", not any(c == "hitRegion" for c, _ in medium), repr(sorted(medium)))
    # A small widget is one tap target: each of its four buttons is a link VoiceOver offers that the
    # system does not honour; on the medium widget and the Lock Screen every link is honoured.
    small = findings_of("390x844/Quorvel_Widget-systemSmall_light-en")
    check("small widget: an ignoredLink finding on each of its four buttons",
          {label for c, label in small if c == "ignoredLink"} == {"0.5×", "1×", "3×", "selfie_image"}, repr(sorted(small)))
    for name in ("390x844/Quorvel_Widget-systemMedium_light-en", "390x844/Quorvel_LockScreenWidgetFor1x-accessoryCircular-en"):
        check(f"{name}: no ignoredLink finding", not any(c == "ignoredLink" for c, _ in findings_of(name)), repr(sorted(findings_of(name))))
    finder = findings_of("390x844/view_finder-prompting-en")
    for expected in [("traits", "icon_c"), ("traits", "解锁以启动澄屿相机"), ("description", "icon_c"), ("dynamicType", "解锁以启动澄屿相机")]:
        check(f"view finder: finding {expected}", expected in finder, repr(sorted(finder)))
    check("view finder: white on black has contrast", not any(c == "contrast" for c, _ in finder), repr(sorted(finder)))

    # The system's words follow the phone's language: the traits' names after each label.
    zh_medium = surfaces.get("390x844/Quorvel_Widget-systemMedium_light-zh-Hans", {}).get("elements", [])
    check("zh-Hans: VoiceOver says the links' trait in Chinese", [e["spoken"] for e in zh_medium[1:3]] == ["0.5×, 链接", "1×, 链接"],
          repr([e["spoken"] for e in zh_medium]))
    # The English phone's view finder shows its prompt in Chinese (the view finder draws it as a fixed string).
    check("view finder en: the Chinese prompt is found", ("language", "解锁以启动澄屿相机") in finder, repr(sorted(finder)))
    check("view finder zh-Hans: no language finding", not any(c == "language" for c, _ in findings_of("390x844/view_finder-prompting-zh-Hans")))
    # Control Center draws the control from its title and symbol: how it is drawn is not the extension's.
    for language in ("en", "zh-Hans"):
        control = findings_of(f"390x844/control-brevanta_camera_app_Quorvel-Widget-{language}")
        check(f"control {language}: no finding on what the system draws", not any(c in ("dynamicType", "contrast", "clippedText") for c, _ in control),
              repr(sorted(control)))
    background = [f for f in surfaces.get("390x844/Quorvel_Widget-systemMedium_light-en", {}).get("findings", []) if f["element"]["label"] == "bg_image1"]
    check("the background picture is advised as decoration", [f["threshold"] for f in background] == ["decoration: hide it from VoiceOver, or label it"],
          repr(background))


# A screen shorter than the view finder: its label runs past the bottom. White on black is 21:1
# whatever lies beyond the screen, and the text is cut by the screen's edge.
def odd_screens_and_labels():
    short = run("--json", "audit", "--screens", "375x120", "--appearances", "light")
    short_report = json.loads(short.stdout) if short.stdout.startswith("{") else {"surfaces": []}
    short_finder = {f["check"]: f for s in short_report["surfaces"] if s["name"] == "375x120/view_finder-prompting-zh-Hans" for f in s["findings"]}
    check("short screen: the view finder's label has no contrast finding", "contrast" not in short_finder, repr(short_finder.get("contrast")))
    check("short screen: the view finder's label is cut by the screen's edge",
          short_finder.get("clippedText", {}).get("measured", "").endswith("cut by the screen's edge"), repr(short_finder.get("clippedText")))

    # Two lens faces at one place on the Lock Screen: the one beneath is covered, not low in contrast.
    stacked = dict(env, QUORVEL_DEVICE=os.path.join(work, "stacked"))
    subprocess.run([quorvel, "settings", "set", "kWidget_devices", '["1","2","1"]'], env=stacked, capture_output=True)
    covered = subprocess.run([quorvel, "--json", "audit", *NARROW], env=stacked, capture_output=True, text=True)
    covered_report = json.loads(covered.stdout) if covered.stdout.startswith("{") else {"surfaces": []}
    lock = [f for s in covered_report["surfaces"] if s["name"] == "390x844/Quorvel_LockScreenWidgetFor1x-accessoryCircular-en" for f in s["findings"]]
    check("stacked faces: no contrast finding", not any(f["check"] == "contrast" for f in lock), repr(lock))
    check("stacked faces: the face beneath is covered by the one on top",
          [(f["element"]["label"], f["measured"].split(" (")[0]) for f in lock if f["check"] == "covered"] == [("1×", 'under "1×"')], repr(lock))

    # A device name of 40,000 characters is a button's label: classified, never a crash.
    long_phone = dict(env, QUORVEL_DEVICE=os.path.join(work, "long"))
    subprocess.run([quorvel, "settings", "set", "kWidget_devices", json.dumps(["a" * 40000, "1"])], env=long_phone, capture_output=True)
    long_run = subprocess.run([quorvel, "audit", *NARROW], env=long_phone, capture_output=True, text=True, timeout=120)
    check("a 40,000-character device name: the audit ends normally", long_run.returncode in (0, 1) and not long_run.stderr.strip(),
          f"{long_run.returncode} {long_run.stderr[-300:]}")


# The elements come with the other commands' answers too, as widget render's do.
def other_answers():
    locked = run("--json", "locked", "--script", "appear")
    locked_answer = json.loads(locked.stdout) if locked.returncode == 0 else {}
    check("locked --json carries the view finder's elements",
          [(e["label"], e["spoken"]) for e in locked_answer.get("elements", [])] == [("icon_c", "icon_c, image"), ("解锁以启动澄屿相机", "解锁以启动澄屿相机")],
          repr(locked_answer.get("elements")))
    photo = os.path.join(work, "IMG_0001.CR3")
    with open(photo, "wb") as f:
        f.write(b"II*\x00\x10\x00\x00\x00CR\x02\x00" + b"\x00" * 64)
    shared = run("--json", "share", photo)
    share_answer = json.loads(shared.stdout) if shared.returncode == 0 else {}
    check("share --json carries the overlay's elements", [e["label"] for e in share_answer.get("elements", [])][:1] == ["In progress"],
          f"{shared.returncode} {shared.stderr[-200:]} {share_answer.get('elements')!r}")


# A baseline accepts what is there: the next run passes; a finding taken out of it fails again.
def baseline_and_report():
    baseline = os.path.join(work, "baseline.json")
    written = run("audit", *NARROW, "--write-baseline", baseline)
    check("--write-baseline exits 0", written.returncode == 0, written.stderr[-300:])
    again = run("audit", *NARROW, "--baseline", baseline)
    check("with the baseline nothing is new: exit 0", again.returncode == 0 and " 0 not in the baseline" in again.stdout, again.stdout[-300:])
    with open(baseline, encoding="utf-8") as f:
        accepted = json.load(f)
    removed = accepted["accepted"].pop(0)
    smaller = os.path.join(work, "smaller.json")
    with open(smaller, "w", encoding="utf-8") as f:
        json.dump(accepted, f)
    failing = run("audit", *NARROW, "--baseline", smaller)
    check("a finding not in the baseline fails the run", failing.returncode == 1, failing.stdout[-300:])
    new_lines = [l for l in failing.stdout.splitlines() if l.strip().startswith("NEW ")]
    check("only that finding is new", len(new_lines) == 1 and removed["surface"] in new_lines[0] and removed["problem"] in new_lines[0], repr(new_lines))

    # By default the new findings and a summary; every element and finding with --verbose.
    check("with everything accepted the output is a summary", len(again.stdout.splitlines()) <= 12 and "by check:" in again.stdout,
          f"{len(again.stdout.splitlines())} lines: {again.stdout[:400]}")
    verbose = run("audit", *NARROW, "--baseline", baseline, "--verbose")
    check("--verbose lists every element", "2. 0.5×, link" in verbose.stdout and verbose.returncode == 0, verbose.stdout[-300:])

    # A baseline entry that no longer matches anything is listed; a finding worse than accepted is new.
    with open(baseline, encoding="utf-8") as f:
        grown = json.load(f)
    first = grown["accepted"][0]
    grown["accepted"].append(dict(first, element="a button long gone"))
    with open(smaller, "w", encoding="utf-8") as f:
        json.dump(grown, f)
    stale = run("--json", "audit", *NARROW, "--baseline", smaller)
    stale_report = json.loads(stale.stdout) if stale.stdout.startswith("{") else {}
    check("a stale baseline entry is listed", [e["element"] for e in stale_report.get("stale", [])] == ["a button long gone"] and stale.returncode == 0,
          repr(stale_report.get("stale")))
    # A baseline written again by a narrower run (another appearance, another shard) keeps what was
    # accepted for the surfaces it does not draw: the first run's surfaces pass with it still.
    dark = ["--screens", "390x844", "--appearances", "dark"]
    widened = os.path.join(work, "widened.json")
    shutil.copyfile(baseline, widened)
    rewritten = run("audit", *dark, "--write-baseline", widened)
    with open(widened, encoding="utf-8") as f:
        widened_surfaces = {e["surface"] for e in json.load(f)["accepted"]}
    check("--write-baseline keeps the entries of surfaces it does not draw",
          rewritten.returncode == 0 and {e["surface"] for e in accepted["accepted"]} | {removed["surface"]} <= widened_surfaces
          and any("_dark-" in name for name in widened_surfaces), rewritten.stderr[-300:] + repr(sorted(widened_surfaces))[:400])
    light_again = run("audit", *NARROW, "--baseline", widened)
    check("the narrower run's baseline still accepts the first run's findings", light_again.returncode == 0, light_again.stdout[-300:])
    junk = os.path.join(work, "notes.txt")
    with open(junk, "w", encoding="utf-8") as f:
        f.write("not a baseline\n")
    refused = run("audit", *dark, "--write-baseline", junk)
    check("--write-baseline over a file that is no baseline: one line, exit 1, the file kept",
          refused.returncode == 1 and len(refused.stderr.strip().splitlines()) == 1 and open(junk, encoding="utf-8").read() == "not a baseline\n",
          refused.stderr[-300:])
    check("--baseline with --write-baseline: exit 2", run("audit", *NARROW, "--baseline", baseline, "--write-baseline", smaller).returncode == 2)

    # --out: index.html and, per surface, its picture and an SVG with the elements outlined and the legend.
    out = os.path.join(work, "report")
    reported = run("audit", *NARROW, "--baseline", baseline, "--out", out)
    check("--out exits as the run does", reported.returncode == 0, reported.stderr[-300:])
    check("--out writes index.html", os.path.exists(os.path.join(out, "index.html")))
    svg_path = os.path.join(out, "390x844", "Quorvel_Widget-systemMedium_light-en.svg")
    svg = open(svg_path, encoding="utf-8").read() if os.path.exists(svg_path) else ""
    check("the medium widget's SVG names each element as VoiceOver says it", all(s in svg for s in ("1. bg_image1, image", "2. 0.5×, link", "6. selfie_image, link")), svg[-400:])
    index = open(os.path.join(out, "index.html"), encoding="utf-8").read() if os.path.exists(os.path.join(out, "index.html")) else ""
    check("the report opens on the summary", index.find('id="summary"') != -1 and index.find('id="summary"') < index.find("<section id=\"390x844/"), index[:400])
    check("the SVG embeds its picture (a browser loads no file for an SVG used as an image)", "data:image/png;base64," in svg and ".png\"" not in svg)

    # A report file that cannot be written fails the run with one line: a file system that takes no
    # file larger than the biggest picture refuses the SVG that embeds it.
    largest = max(os.path.getsize(os.path.join(out, "390x844", f)) for f in os.listdir(os.path.join(out, "390x844")) if f.endswith(".png"))


    def limited(ignoring):
        def limit():
            resource.setrlimit(resource.RLIMIT_FSIZE, (largest + 1024, largest + 1024))
            # By default a write past the limit ends the writer with SIGXFSZ; the tool must not die of it.
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN if ignoring else signal.SIG_DFL)
        return limit


    for ignoring in (True, False):
        folder = os.path.join(work, "full-ignoring" if ignoring else "full-default")
        full = subprocess.run([quorvel, "audit", *NARROW, "--baseline", baseline, "--out", folder], env=env, capture_output=True,
                              text=True, timeout=120, preexec_fn=limited(ignoring))
        lines = full.stderr.strip().splitlines()
        check(f"a report file that cannot be written (SIGXFSZ {'ignored' if ignoring else 'default'}): exit 1 with one line naming the folder and why",
              full.returncode == 1 and len(lines) == 1 and folder in lines[0] and os.strerror(errno.EFBIG) in lines[0], f"{full.returncode} {full.stderr[-300:]}")

    # A label holding what XML 1.0 cannot (a control character) still makes a
    # well-formed SVG and a page that decodes; Python's XML parser is the judge.
    odd_phone = dict(env, QUORVEL_DEVICE=os.path.join(work, "odd"))
    # (The settings take only UTF-8: a label of other bytes cannot reach the report this way.)
    subprocess.run([quorvel, "settings", "set", "kWidget_devices", json.dumps(["0.5\u0001\u001fab", "1"])], env=odd_phone, capture_output=True)
    odd_out = os.path.join(work, "odd-report")
    odd = subprocess.run([quorvel, "audit", *NARROW, "--out", odd_out], env=odd_phone, capture_output=True, timeout=120)
    odd_svg_path = os.path.join(odd_out, "390x844", "Quorvel_Widget-systemMedium_light-en.svg")
    odd_svg = open(odd_svg_path, "rb").read() if os.path.exists(odd_svg_path) else b""
    try:
        legend = "".join(ElementTree.fromstring(odd_svg).itertext())
    except ElementTree.ParseError as error:
        legend = f"not XML: {error}"
    check("a label with control characters: the SVG is well-formed XML and keeps the rest of the label",
          "0.5ab" in legend and "\x01" not in legend, legend[-300:])
    odd_index = open(os.path.join(odd_out, "index.html"), "rb").read() if os.path.exists(os.path.join(odd_out, "index.html")) else b"\xff"
    try:
        odd_index_text = odd_index.decode("utf-8")
    except UnicodeDecodeError:
        odd_index_text = "\x01"
    check("... and index.html is UTF-8 without control characters", not any(ord(c) < 0x20 and c not in "\t\n\r" for c in odd_index_text))

    occupied = os.path.join(work, "occupied")
    os.makedirs(occupied)
    open(os.path.join(occupied, "keep.txt"), "w").close()
    refused = run("audit", *NARROW, "--out", occupied)
    check("--out refuses a folder holding other files: exit 2, as verify --report does", refused.returncode == 2 and os.path.exists(os.path.join(occupied, "keep.txt")), refused.stderr)


# Hostile baselines: each one clear line on stderr, exit 1, no crash.
def hostile_baselines():
    def write(name, data, mode="w"):
        path = os.path.join(work, name)
        with open(path, mode) as f:
            f.write(data)
        return path


    fifo = os.path.join(work, "fifo")
    os.mkfifo(fifo)
    huge = write("huge.json", b"", "wb")
    os.truncate(huge, 65 << 20)
    # Parsed whole, each of these would take gigabytes: a nest of arrays, and entries by the million.
    nest = write("nest.json", b"[" * (60 << 20), "wb")
    shallow_nest = write("shallow_nest.json", b"[" * (7 << 20), "wb")
    empties = write("empties.json", b'{"accepted": [' + b"{}," * ((60 << 20) // 3) + b"{}]}", "wb")
    HOSTILE = [
        ("a missing file", os.path.join(work, "absent.json")),
        ("a folder", work),
        ("a FIFO (never waited on)", fifo),
        ("not JSON", write("text.json", "accepted: everything")),
        ("no accepted list", write("object.json", '{"findings": []}')),
        ("an entry without a problem", write("partial.json", '{"accepted": [{"surface": "a", "check": "contrast", "element": "b"}]}')),
        ("an unknown check", write("check.json", '{"accepted": [{"surface": "a", "check": "colour", "element": "b", "problem": "c"}]}')),
        ("a 65 MiB file", huge),
        ("60 MiB of nested arrays", nest),
        ("7 MiB of nested arrays", shallow_nest),
        ("60 MiB of empty entries", empties),
        ("not UTF-8", write("latin1.json", b'{"accepted": [{"surface": "caf\xe9", "check": "contrast", "element": "b", "problem": "c"}]}', "wb")),
    ]
    with open(quorvel, "rb") as program:
        SANITIZED = b"__asan_init" in program.read()


    def bounded():
        """The tool gets no more address space than this (a sanitizer build reserves terabytes of
        shadow memory up front: there the limit is left to the plain build)."""
        if not SANITIZED:
            resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))


    for case, path in HOSTILE:
        result = subprocess.run([quorvel, "audit", *NARROW, "--baseline", path], env=env, capture_output=True, text=True, timeout=60,
                                preexec_fn=bounded)
        check(f"baseline {case}: exit 1 with one line saying why", result.returncode == 1 and len(result.stderr.strip().splitlines()) == 1
              and os.path.basename(path) in result.stderr, f"{result.returncode} {result.stderr[-300:]}")

    # A measure that does not read as one would accept any finding however bad: refused, naming the
    # field. An empty one (a baseline written before the measure was kept) still accepts.
    MEASURES = [("contrast", "abc", True), ("contrast", "4,40:1", True), ("contrast", "nan:1", True), ("hitRegion", "30x30 pt", True),
                ("hitRegion", "30×", True), ("contrast", "", False), ("contrast", "4.40:1 (#777777 on #FFFFFF)", False), ("hitRegion", "30×30 pt", False)]
    for index, (kind, measured, refused) in enumerate(MEASURES):
        path = write(f"measured{index}.json", json.dumps({"accepted": [{"surface": "a", "check": kind, "element": "b", "problem": "c", "measured": measured}]}))
        result = run("audit", *NARROW, "--baseline", path)
        said = result.stderr.strip().splitlines()
        check(f"baseline {kind} measured {measured!r}: " + ("refused naming the field" if refused else "read"),
              (result.returncode == 1 and len(said) == 1 and "measured" in said[0]) if refused else "not an audit baseline" not in result.stderr,
              f"{result.returncode} {result.stderr[-300:]}")

    for args in (["audit", "--screens", "0x0"], ["audit", "--appearances", "sepia"], ["--text-size", "huge", "audit"]):
        result = run(*args)
        check(f"{' '.join(args)}: exit 2", result.returncode == 2, f"{result.returncode} {result.stderr}")


# Parts of about the same cost, that ctest runs side by side.
PARTS = [[audit_tables, other_answers, odd_screens_and_labels], [baseline_and_report], [hostile_baselines]]
for section in selected_part(PARTS):
    section()
check.finish()
