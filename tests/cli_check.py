#!/usr/bin/env python3
"""The device tool's command line as its contract says: exit codes, help, and what each extension
answers through it."""
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
from checks import Checks, Tool, png_pixels, scratch_root, selected_part

scratch_root("quorvel-cli-check-")

quorvel = sys.argv[1]
run = Tool(quorvel, tempfile.mkdtemp(prefix="quorvel-cli-"))
env = run.env
check = Checks()
expect = check.expect
# A RAW photo to share.
raw = os.path.join(tempfile.mkdtemp(prefix="quorvel-cli-raw-"), "IMG_0009.CR3")
with open(raw, "wb") as f:
    f.write(b"II*\0" + bytes(1000))


def command_lines():
    for args in (["--bogus"], ["widget", "render", "--kind", "Quorvel_Widget"], ["settings", "set", "k", "not json"],
                 ["locked", "--script", "appear,jump"], ["widget", "tap", "--kind", "Quorvel_Widget", "--family", "systemSmall", "--at", "x"],
                 ["share"], ["nosuchcommand"], []):
        proc = run(*args)
        expect(proc.returncode == 2, f"{args}: exit {proc.returncode}")
        expect(len(proc.stderr.strip().splitlines()) == 1, f"{args}: stderr {proc.stderr!r}")

    # A number the command line refuses is refused for what is wrong with it as written; a value that is
    # not a number (NaN) is refused by every option that takes fractions, from the environment too.
    for args, extra_env, said in (
            (["snapshot", "verify", "--tolerance", "1e2"], {}, "--tolerance: 1e2 is not a whole number (0 to 255)"),
            (["snapshot", "verify", "--tolerance", "10.0"], {}, "--tolerance: 10.0 is not a whole number (0 to 255)"),
            (["snapshot", "verify", "--tolerance", "256"], {}, "--tolerance: 256 is outside 0 to 255"),
            (["--timeout", "1e999", "widget", "list"], {}, "--timeout: 1e999 is outside 0.1 to 3600"),
            (["--timeout", "inf", "widget", "list"], {}, "--timeout: inf is outside 0.1 to 3600"),
            (["--timeout", "ten", "widget", "list"], {}, "--timeout: 'ten' is not a number"),
            (["--timeout", "nan", "widget", "list"], {}, "--timeout: 'nan' is not a number"),
            (["widget", "list"], {"QUORVEL_TIMEOUT": "nan"}, "'nan' is not a number"),
            (["--max-answer", "NaN", "widget", "list"], {}, "--max-answer: 'NaN' is not a number"),
            (["widget", "schedule", "--hours", "nan"], {}, "--hours: 'nan' is not a finite number of hours"),
            (["serve", "--port", "0", "--max-upload", "nan"], {}, "--max-upload: 'nan' is not a number")):
        try:
            proc = subprocess.run([quorvel, *args], env=dict(env, **extra_env), capture_output=True, text=True, timeout=60)
            expect(proc.returncode == 2 and len(proc.stderr.strip().splitlines()) == 1 and said in proc.stderr,
                   f"{args} {extra_env}: exit {proc.returncode} {proc.stderr!r}")
        except subprocess.TimeoutExpired:
            expect(False, f"{args} {extra_env}: accepted, ran on")

    for args in (["--help"], ["settings", "set", "--help"], ["widget", "render", "--help"], ["share", "--help"], ["locked", "--help"],
                 ["intent", "perform", "--help"], ["gallery", "--help"], ["demo", "--help"], ["control", "press", "--help"]):
        proc = run(*args)
        expect(proc.returncode == 0 and "Options" in proc.stdout, f"{args}: help missing")


def answers():
    proc = run("--json", "widget", "render", "--kind", "Nope", "--family", "systemSmall")
    expect(proc.returncode == 1 and proc.stderr.count("\n") == 1, f"unknown kind: exit {proc.returncode} {proc.stderr!r}")

    for extension in ("widget", "locked"):
        answer = json.loads(run("--json", "intent", "perform", "AppCaptureIntent", "--extension", extension).stdout)
        expect(answer["opened"] == "quorvelapp://widget_open" and answer["result"]["performedOnMainThread"], f"capture intent in {extension}")
        intents = json.loads(run("--json", "intent", "list", "--extension", extension).stdout)["intents"]
        capture = [i for i in intents if i["name"] == "AppCaptureIntent"]
        expect(len(capture) == 1 and capture[0]["title"] in ("澄屿相机", "Tessiq Camera"), f"{extension} declares the capture intent")
    # Both extensions carry the capture intent; its title reads the same in each of them, in every language.
    for lang in ("en", "zh-Hans", "fr"):
        titles = set()
        for extension in ("widget", "locked"):
            intents = json.loads(run("--json", "--lang", lang, "intent", "list", "--extension", extension).stdout)["intents"]
            titles.update(i["title"] for i in intents if i["name"] == "AppCaptureIntent")
        expect(len(titles) == 1, f"capture intent titles in {lang}: {titles}")
    answer = json.loads(run("--json", "intent", "perform", "URLLaunchAppIntent").stdout)
    expect(answer["opened"] == "quorvelapp://widget_open", "URLLaunchAppIntent opens the widget URL")
    answer = json.loads(run("--json", "control", "press").stdout)
    # Every answer says what memory the extension behind it took, beside its kind's limit (30 MB).
    memory = answer.pop("memory", None)
    expect(answer == {"control": "brevanta.camera.app.Quorvel-Widget", "performed": "URLLaunchAppIntent",
                      "opened": "quorvelapp://widget_open"}, f"control press {answer}")
    expect(isinstance(memory, list) and len(memory) == 1 and memory[0]["extension"] == "Quorvel_WidgetExtension"
           and memory[0]["limitMB"] == 30 and 0 <= memory[0]["peakMB"] < 30, f"control press memory {memory}")
    launch = [i for i in json.loads(run("--json", "intent", "list").stdout)["intents"] if i["name"] == "LaunchAppIntent"][0]
    expect(launch["parameters"] == [{"name": "target", "title": launch["parameters"][0]["title"], "supportedValues": ["timer", "history"],
                                     "value": None}], f"LaunchAppIntent parameters {launch['parameters']}")
    expect(len(json.loads(run("--json", "--os", "17.0", "widget", "list").stdout)["items"]) == 3, "three items before 18.0")
    items = json.loads(run("--json", "--os", "18.0", "widget", "list").stdout)["items"]
    expect(len(items) == 4 and items[-1]["kind"] == "brevanta.camera.app.Quorvel-Widget", "the control last from 18.0")
    keys = json.loads(run("--json", "--lang", "fr", "widget", "list").stdout)["items"]
    expect(keys[0]["displayName"] == "澄屿相机小组件", "untranslated keys show unchanged")

    tap = json.loads(run("--json", "widget", "tap", "--kind", "Quorvel_Widget", "--family", "systemMedium", "--at", "209,79").stdout)
    expect(tap["opened"] == "quorvelapp://widget_open?device=99", f"tap on the front-camera button {tap}")
    gap = json.loads(run("--json", "widget", "tap", "--kind", "Quorvel_Widget", "--family", "systemMedium", "--at", "169,79").stdout)
    expect(gap["opened"] is None and gap["activity"]["userInfo"]["kind"] == "Quorvel_Widget", "tap between the two buttons launches the app")
    corner = json.loads(run("--json", "widget", "tap", "--kind", "Quorvel_Widget", "--family", "systemMedium", "--at", "3,3").stdout)
    expect(corner["opened"] is None and corner["activity"] is not None, "tap in a corner launches the app")

    run("settings", "set", "kWidget_bg_color", '"2"')
    timeline = json.loads(run("--json", "widget", "timeline", "--kind", "Quorvel_Widget", "--request", "timeline").stdout)
    expect(len(timeline["entries"]) == 1 and timeline["entries"][0]["bgColor"] == "2" and timeline["policy"] == "atEnd", "timeline")
    run("appgroup", "remove")
    removed = json.loads(run("--json", "widget", "timeline", "--kind", "Quorvel_Widget").stdout)
    expect(removed["entries"][0]["bgColor"] == "", "no app group: empty bgColor")
    run("appgroup", "create")
    back = json.loads(run("--json", "widget", "timeline", "--kind", "Quorvel_Widget", "--request", "snapshot").stdout)
    expect(back["entries"][0]["bgColor"] == "2" and back["policy"] is None, "app group back: old settings")

    # Removing a key that is not there says so and leaves the suite's file as it was.
    suite_files = [os.path.join(d, f) for d, _, fs in os.walk(env["QUORVEL_DEVICE"]) for f in fs if d.endswith("Preferences") and f.endswith(".plist")]
    before = [(os.stat(f).st_ino, open(f, "rb").read()) for f in suite_files]
    proc = run("settings", "unset", "nosuchkey")
    expect(proc.returncode == 0 and "not set" in proc.stdout and "removed" not in proc.stdout, f"unset of an absent key: {proc.stdout!r}")
    expect(len(suite_files) == 1 and [(os.stat(f).st_ino, open(f, "rb").read()) for f in suite_files] == before, "unset of an absent key rewrote the suite")
    unset = json.loads(run("--json", "settings", "unset", "nosuchkey").stdout)
    expect(unset.get("removed") is False, f"unset --json of an absent key: {unset}")
    run("settings", "set", "scratchKey", '"x"')
    unset = json.loads(run("--json", "settings", "unset", "scratchKey").stdout)
    expect(unset.get("removed") is True, f"unset --json of a key that was set: {unset}")

    locked = json.loads(run("--json", "locked").stdout)
    expect(locked["icon"] == {"x": 151.0, "y": 378.0, "width": 88.0, "height": 88.0} and locked["labelCenter"] == {"x": 195.0, "y": 655.0},
           "locked geometry")
    expect(locked["steps"][0]["label"] == "解锁以启动澄屿相机" and locked["steps"][0]["openRequests"] == 1, "locked label")


# An answer that cannot be written is a failure with one line, in text and in JSON, for answers
# written at once and for those streamed piece by piece.
def unwritable_answers():
    for args in (["widget", "list"], ["--json", "widget", "list"], ["settings", "show"], ["--json", "settings", "get", "kWidget_devices"]):
        with open("/dev/full", "w") as full:
            proc = subprocess.run([quorvel, *args], env=env, stdout=full, stderr=subprocess.PIPE, text=True)
        expect(proc.returncode == 1 and len(proc.stderr.strip().splitlines()) == 1, f"{args} to a full disk: exit {proc.returncode} {proc.stderr!r}")

    with open("/dev/full", "w") as full:
        proc = subprocess.run([quorvel, "--help"], env=env, stdout=full, stderr=subprocess.PIPE, text=True)
    expect(proc.returncode == 1 and len(proc.stderr.strip().splitlines()) == 1, f"--help to a full disk: exit {proc.returncode} {proc.stderr!r}")


# An empty $TMPDIR, or one that names no folder, falls back to /tmp in the tool and the extensions.
def tmpdir_fallback():
    for tmpdir in ("", "/nonexistent-tmpdir"):
        proc = subprocess.run([quorvel, "--json", "share", raw], env=dict(env, TMPDIR=tmpdir), capture_output=True, text=True)
        shared = json.loads(proc.stdout) if proc.returncode == 0 else {}
        expect(proc.returncode == 0 and shared.get("opened") == "quorvelapp://shared_photo",
               f"share with TMPDIR={tmpdir!r}: exit {proc.returncode} {proc.stderr.strip()[-200:]!r}")


# The demo runs on the phone --device names, and otherwise on a fresh temporary one it names.
def demo():
    demo_phone = os.path.join(tempfile.mkdtemp(prefix="quorvel-demo-check-"), "phone")
    proc = subprocess.run([quorvel, "--device", demo_phone, "demo"], capture_output=True, text=True)
    expect(proc.returncode == 0 and os.path.isfile(os.path.join(demo_phone, "phone.json")) and
           os.path.isfile(os.path.join(demo_phone, "gallery", "index.html")), f"demo --device: exit {proc.returncode} {proc.stderr[-200:]!r}")
    demo_tmp = tempfile.mkdtemp(prefix="quorvel-demo-tmp-")
    proc = subprocess.run([quorvel, "demo"], capture_output=True, text=True, env=dict(env, TMPDIR=demo_tmp))
    index = proc.stdout.strip().splitlines()[-1].removeprefix("Open ") if proc.returncode == 0 else ""
    expect(proc.returncode == 0 and index.startswith(demo_tmp + "/quorvel-demo") and os.path.isfile(index) and
           not os.path.exists(os.path.join(env["QUORVEL_DEVICE"], "gallery")), f"demo without --device: {index!r}")
    # Its temporary phone is gone at the end, unless --keep, which names it in the last line.
    expect(proc.returncode == 0 and not [n for n in os.listdir(demo_tmp) if n.startswith("quorvel-demo-") and not n.startswith("quorvel-demo-gallery-")],
           f"demo without --device leaves its phone: {os.listdir(demo_tmp)}")
    proc = subprocess.run([quorvel, "demo", "--keep"], capture_output=True, text=True, env=dict(env, TMPDIR=demo_tmp))
    kept = proc.stdout.strip().splitlines()[-1] if proc.returncode == 0 else ""
    phones = [os.path.join(demo_tmp, n, "phone") for n in os.listdir(demo_tmp) if n.startswith("quorvel-demo-") and not n.startswith("quorvel-demo-gallery-")]
    expect(len(phones) == 1 and phones[0] in kept and os.path.isfile(os.path.join(phones[0], "phone.json")), f"demo --keep: {kept!r} {phones}")


# widget render --out draws what the snapshot reference of the same surface shows, its screen's
# wallpaper included; --no-backdrop draws the widget alone; the output says which.
def pictures():
    # A setting that changes the pixels (the second background): the record must carry the user's
    # settings to the phone it draws on for the two to match.
    run("settings", "set", "kWidget_bg_color", '"2"')
    references = tempfile.mkdtemp(prefix="quorvel-cli-refs-")
    proc = run("snapshot", "record", references + "/refs", "--screens", "390x844", "--appearances", "tinted",
               "--only", "390x844/Quorvel_Widget-systemSmall_tinted-en,390x844/Quorvel_LockScreenWidgetFor1x-accessoryCircular-en")
    expect(proc.returncode == 0, f"snapshot record for the render comparison: {proc.stderr[-300:]!r}")
    for kind, family, appearance, reference in (("Quorvel_Widget", "systemSmall", "tinted", "Quorvel_Widget-systemSmall_tinted-en.png"),
                                                ("Quorvel_LockScreenWidgetFor1x", "accessoryCircular", None, "Quorvel_LockScreenWidgetFor1x-accessoryCircular-en.png")):
        drawn = os.path.join(references, kind + ".png")
        args = ["--screen", "390x844", "--lang", "en", "widget", "render", "--kind", kind, "--family", family, "--out", drawn]
        proc = run(*args, *(["--appearance", appearance] if appearance else []))
        reference_path = os.path.join(references, "refs", "390x844", reference)
        same = proc.returncode == 0 and os.path.isfile(reference_path) and png_pixels(drawn) == png_pixels(reference_path)
        expect(same, f"widget render --out {kind} {family} differs from its reference: {proc.stdout[-200:]!r} {proc.stderr[-200:]!r}")
        expect("wallpaper" in proc.stdout, f"render --out does not say it drew the backdrop: {proc.stdout[-200:]!r}")
        alone = os.path.join(references, kind + "-alone.png")
        proc = run(*args[:-1], alone, "--no-backdrop", *(["--appearance", appearance] if appearance else []))
        width, height, rows = png_pixels(alone) if proc.returncode == 0 else (0, 0, [])
        expect(proc.returncode == 0 and rows[0][3] == 0 and "--no-backdrop" in proc.stdout,
               f"render --no-backdrop {kind}: the corner is not transparent or not said: {proc.stdout[-200:]!r}")

    # Every command that draws a picture takes a .png or .svg name, in any case, and draws what the name
    # says; any other suffix is a wrong command line, as is --no-backdrop with nothing to draw.
    pictures = tempfile.mkdtemp(prefix="quorvel-cli-pictures-")
    render = ["widget", "render", "--kind", "Quorvel_Widget", "--family", "systemSmall"]
    for args, status, magic in (
            ([*render, "--out", "w.PNG"], 0, b"\x89PNG\r\n\x1a\n"),
            ([*render, "--out", "w.Svg"], 0, b"<?xml"),
            ([*render, "--out", "w.jpg"], 2, None),
            (["locked", "--out", "vf.jpg"], 2, None),
            (["locked", "--out", "vf.SVG"], 0, b"<?xml"),
            (["share", "--no-items", "--out", "o.gif"], 2, None),
            (["share", "--no-items", "--out", "o.Png"], 0, b"\x89PNG\r\n\x1a\n"),
            ([*render, "--no-backdrop"], 2, None)):
        named = [os.path.join(pictures, a) if i > 0 and args[i - 1] == "--out" else a for i, a in enumerate(args)]
        proc = run(*named)
        out = named[named.index("--out") + 1] if "--out" in named else None
        written = open(out, "rb").read(len(magic)) if magic and os.path.isfile(out) else None
        expect(proc.returncode == status and (magic is None or written == magic) and (status == 0 or len(proc.stderr.strip().splitlines()) == 1)
               and (status == 0 or out is None or not os.path.exists(out)), f"{args}: exit {proc.returncode} {written!r} {proc.stderr!r}")

    # --out never waits on a FIFO nor draws into a device or a folder: only a regular file or a new name.
    hostile = tempfile.mkdtemp(prefix="quorvel-cli-out-")
    for suffix in (".png", ".svg"):
        fifo, device, folder = (os.path.join(hostile, name + suffix) for name in ("fifo", "zero", "folder"))
        os.mkfifo(fifo)
        os.symlink("/dev/zero", device)
        os.mkdir(folder)
        for target in (fifo, device, folder):
            try:
                proc = subprocess.run([quorvel, "widget", "render", "--kind", "Quorvel_Widget", "--family", "systemSmall", "--out", target],
                                      env=env, capture_output=True, text=True, timeout=60)
                expect(proc.returncode == 1 and len(proc.stderr.strip().splitlines()) == 1 and "not a regular file" in proc.stderr,
                       f"render --out {os.path.basename(target)}: exit {proc.returncode} {proc.stderr!r}")
            except subprocess.TimeoutExpired:
                expect(False, f"render --out {os.path.basename(target)} waits for ever")
        expect(os.path.islink(device) and os.path.isdir(folder), f"render --out {suffix} replaced what was there")


# A demo ended by Ctrl-C or SIGTERM mid-run ends by that signal, and its temporary phone (the one
# its first line named) is gone with it unless --keep asked for it.
# Nothing else of the run stays in the temporary folder: the gallery's folder, never named, goes too.
def demo_signals():
    for stop, keep in ((signal.SIGINT, False), (signal.SIGTERM, False), (signal.SIGINT, True)):
        demo_tmp = tempfile.mkdtemp(prefix="quorvel-demo-int-")
        proc = subprocess.Popen([quorvel, "demo", *(["--keep"] if keep else [])], env=dict(env, TMPDIR=demo_tmp),
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        first = proc.stdout.readline()
        # Mid-run: the first step is said once the phone is made.
        step = proc.stdout.readline()
        while step == "\n":
            step = proc.stdout.readline()
        proc.send_signal(stop)
        try:
            status = proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            proc.kill()
            status = proc.wait()
        proc.stdout.close()
        named = re.search(r" in (/\S+/phone)$", first.strip())
        expect(status == -stop and named and step.startswith("1.") and os.path.isdir(named.group(1)) == keep and
               os.path.isdir(os.path.dirname(named.group(1))) == keep,
               f"demo {'--keep ' if keep else ''}after {stop.name}: status {status}, first lines {first!r} {step!r}")
        left = sorted(os.listdir(demo_tmp))
        expect(left == ([os.path.basename(os.path.dirname(named.group(1)))] if keep and named else []),
               f"demo {'--keep ' if keep else ''}after {stop.name} leaves {left} in its temporary folder")
        shutil.rmtree(demo_tmp, ignore_errors=True)


# Every file shared is named with what became of it, and every outcome is said, the host app's too.
def share_outcomes():
    second = os.path.join(os.path.dirname(raw), "IMG_0010.CR3")
    with open(second, "wb") as f:
        f.write(b"II*\0" + bytes(1000))
    proc = run("share", raw, second)
    expect(proc.returncode == 0 and "IMG_0009.CR3: imported as shared_photos/" in proc.stdout and
           "IMG_0010.CR3: not imported: the share extension takes only the first file" in proc.stdout and
           "host app: opened with quorvelapp://shared_photo" in proc.stdout and " 0 items" not in proc.stdout, f"share A B: {proc.stdout!r}")
    proc = run("share", "--open-fails", raw)
    expect(proc.returncode == 0 and "host app: not opened: the system refused" in proc.stdout, f"share --open-fails: {proc.stdout!r}")
    proc = run("share", "--no-host-app", raw)
    expect(proc.returncode == 0 and "host app: not opened" in proc.stdout, f"share --no-host-app: {proc.stdout!r}")
    jpeg = os.path.join(os.path.dirname(raw), "holiday.jpg")
    with open(jpeg, "wb") as f:
        f.write(b"\xff\xd8\xff" + bytes(100))
    proc = run("share", jpeg)
    expect(proc.returncode == 0 and "holiday.jpg: not imported: RAW photos only." in proc.stdout and "host app: not opened" in proc.stdout and
           "ended, having failed," in proc.stdout, f"share of a JPEG: {proc.stdout!r}")


# --help-all shows every option of every command: each option a command's own --help lists is there.
def help_and_version():
    help_all = run("--help-all").stdout
    for command in (["intent", "perform"], ["widget", "render"], ["widget", "tap"], ["widget", "timeline"], ["snapshot", "record"],
                    ["snapshot", "verify"], ["appgroup", "remove"], ["audit"], ["serve"], ["demo"], ["share"]):
        own = run(*command, "--help").stdout
        options = set(re.findall(r"(?<![\w-])--[a-z][a-z-]+", own)) - {"--help", "--help-all"}
        missing = sorted(o for o in options if o not in help_all)
        expect(options and not missing, f"--help-all lacks {command}'s {missing}")

    # --version: the project's version, the commit, and the drawing libraries as the system has them.
    proc = run("--version")
    lines = proc.stdout.splitlines()
    project = re.search(r"project\(quorvel VERSION ([0-9.]+)", open(os.path.join(os.path.dirname(__file__), "..", "CMakeLists.txt")).read())
    expect(proc.returncode == 0 and len(lines) == 3 and project and lines[0] == "quorvel " + project.group(1), f"--version: {lines}")
    expect(len(lines) == 3 and re.fullmatch(r"commit ([0-9a-f]{12}|unknown)", lines[1]), f"--version's commit: {lines}")
    versions = {name: subprocess.run(["pkg-config", "--modversion", package], capture_output=True, text=True).stdout.strip()
                for name, package in (("cairo", "cairo"), ("HarfBuzz", "harfbuzz"), ("libpng", "libpng"))}
    expect(len(lines) == 3 and lines[2] == "drawing: " + ", ".join(f"{n} {v}" for n, v in versions.items()), f"--version's drawing: {lines} {versions}")

    # Without its drawing library beside it the tool still says its version and commit, and why it cannot draw.
    alone = os.path.join(tempfile.mkdtemp(prefix="quorvel-cli-alone-"), "quorvel")
    shutil.copy2(quorvel, alone)
    proc = subprocess.run([alone, "--version"], env=env, capture_output=True, text=True)
    alone_lines = proc.stdout.splitlines()
    expect(proc.returncode == 0 and alone_lines[:2] == lines[:2] and len(alone_lines) == 3 and alone_lines[2].startswith("drawing: unavailable (")
           and alone_lines[2].endswith(")"), f"--version without the drawing library: exit {proc.returncode} {alone_lines} {proc.stderr!r}")


# A baseline written now holds every finding: the summary and the JSON say none is new.
def audit_baseline():
    written = os.path.join(tempfile.mkdtemp(prefix="quorvel-cli-baseline-"), "accepted.json")
    proc = run("--json", "audit", "--screens", "390x844", "--appearances", "light", "--write-baseline", written)
    audit = json.loads(proc.stdout) if proc.returncode == 0 else {}
    expect(proc.returncode == 0 and audit.get("new") == [] and audit.get("baseline") == written and audit.get("findings", 0) > 0,
           f"audit --write-baseline: exit {proc.returncode}, new {len(audit.get('new', [None]))}")
    proc = run("audit", "--screens", "390x844", "--appearances", "light", "--write-baseline", written)
    # The summary line (the answer's memory lines follow it) agrees with the baseline just written.
    summary = [line for line in proc.stdout.splitlines() if line.endswith(" not in the baseline")]
    expect(proc.returncode == 0 and summary and summary[-1].endswith(", 0 not in the baseline"), f"audit --write-baseline summary: {proc.stdout[-200:]!r}")
    proc = run("audit", "--screens", "390x844", "--appearances", "light", "--write-baseline", "/nonexistent-folder/sub/a.json")
    expect(proc.returncode == 1 and "the folder /nonexistent-folder/sub doesn" in proc.stderr and ".tmp" not in proc.stderr,
           f"audit --write-baseline into a missing folder: {proc.stderr!r}")


# The host app asking for reloads from several terminals at once: each command reads the record the
# others saved, so every reload counts. Six foreground requests reload the three widgets each: 18.
def concurrent_reloads():
    reload_phone = tempfile.mkdtemp(prefix="quorvel-reloads-")
    proc = run("--device", reload_phone, "widget", "reload", "--foreground")
    expect(proc.returncode == 0, f"widget reload: {proc.stderr!r}")
    record_path = os.path.join(reload_phone, "WidgetCenter.json")
    with open(record_path) as f:
        generation_before = json.load(f)["generation"]
    reloaders = [subprocess.Popen([quorvel, "--device", reload_phone, "--json", "widget", "reload", "--foreground"], env=env,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) for _ in range(6)]
    answers = [r.communicate(timeout=120) for r in reloaders]
    expect(all(r.returncode == 0 for r in reloaders), f"concurrent reloads: {[e for _, e in answers]!r}")
    reloaded = sum(len(json.loads(out)["reloaded"]) for out, _ in answers if out)
    with open(record_path) as f:
        generation_after = json.load(f)["generation"]
    expect(reloaded == 18 and generation_after - generation_before == 18,
           f"concurrent reloads: {reloaded} reported, the record counts {generation_after - generation_before} of 18")
    expect(not [n for n in os.listdir(reload_phone) if n.startswith(".WidgetCenter") or n.endswith(".tmp")],
           f"concurrent reloads left temporaries: {os.listdir(reload_phone)!r}")


# serve on a port another program holds: the system's reason, once.
def busy_port():
    holder = socket.socket()
    holder.bind(("127.0.0.1", 0))
    holder.listen(1)
    try:
        proc = subprocess.run([quorvel, "serve", "--port", str(holder.getsockname()[1])], env=env, capture_output=True, text=True, timeout=60)
        expect(proc.returncode == 1 and len(proc.stderr.strip().splitlines()) == 1 and proc.stderr.count("in use") == 1,
               f"serve on a busy port: exit {proc.returncode} {proc.stderr!r}")
    finally:
        holder.close()


# Parts of about the same cost, that ctest runs side by side.
PARTS = [[demo, share_outcomes, busy_port], [demo_signals, command_lines, unwritable_answers, tmpdir_fallback],
         [pictures, help_and_version], [answers, audit_baseline, concurrent_reloads]]
for section in selected_part(PARTS):
    section()
check.finish()
