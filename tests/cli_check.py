#!/usr/bin/env python3
"""The device tool's command line as its contract says: exit codes, help, and what each extension
answers through it."""
import json
import os
import subprocess
import sys
import tempfile

quorvel = sys.argv[1]
env = dict(os.environ, QUORVEL_DEVICE=tempfile.mkdtemp(prefix="quorvel-cli-"))
failures = []
checks = 0


def run(*args):
    return subprocess.run([quorvel, *args], env=env, capture_output=True, text=True)


def expect(condition, message):
    global checks
    checks += 1
    if not condition:
        failures.append(message)


for args in (["--bogus"], ["widget", "render", "--kind", "Quorvel_Widget"], ["settings", "set", "k", "not json"],
             ["locked", "--script", "appear,jump"], ["widget", "tap", "--kind", "Quorvel_Widget", "--family", "systemSmall", "--at", "x"],
             ["share"], ["nosuchcommand"], []):
    proc = run(*args)
    expect(proc.returncode == 2, f"{args}: exit {proc.returncode}")
    expect(len(proc.stderr.strip().splitlines()) == 1, f"{args}: stderr {proc.stderr!r}")

for args in (["--help"], ["settings", "set", "--help"], ["widget", "render", "--help"], ["share", "--help"], ["locked", "--help"],
             ["intent", "perform", "--help"], ["gallery", "--help"], ["demo", "--help"], ["control", "press", "--help"]):
    proc = run(*args)
    expect(proc.returncode == 0 and "Options" in proc.stdout, f"{args}: help missing")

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
expect(gap["opened"] is None, "tap between the two buttons opens nothing")
corner = json.loads(run("--json", "widget", "tap", "--kind", "Quorvel_Widget", "--family", "systemMedium", "--at", "3,3").stdout)
expect(corner["opened"] is None, "tap in a corner opens nothing")

run("settings", "set", "kWidget_bg_color", '"2"')
timeline = json.loads(run("--json", "widget", "timeline", "--kind", "Quorvel_Widget", "--request", "timeline").stdout)
expect(len(timeline["entries"]) == 1 and timeline["entries"][0]["bgColor"] == "2" and timeline["policy"] == "atEnd", "timeline")
run("appgroup", "remove")
removed = json.loads(run("--json", "widget", "timeline", "--kind", "Quorvel_Widget").stdout)
expect(removed["entries"][0]["bgColor"] == "", "no app group: empty bgColor")
run("appgroup", "create")
back = json.loads(run("--json", "widget", "timeline", "--kind", "Quorvel_Widget", "--request", "snapshot").stdout)
expect(back["entries"][0]["bgColor"] == "2" and back["policy"] is None, "app group back: old settings")

locked = json.loads(run("--json", "locked").stdout)
expect(locked["icon"] == {"x": 151.0, "y": 378.0, "width": 88.0, "height": 88.0} and locked["labelCenter"] == {"x": 195.0, "y": 655.0},
       "locked geometry")
expect(locked["steps"][0]["label"] == "解锁以启动澄屿相机" and locked["steps"][0]["openRequests"] == 1, "locked label")

# An answer that cannot be written is a failure with one line, in text and in JSON, for answers
# written at once and for those streamed piece by piece.
for args in (["widget", "list"], ["--json", "widget", "list"], ["settings", "show"], ["--json", "settings", "get", "kWidget_devices"]):
    with open("/dev/full", "w") as full:
        proc = subprocess.run([quorvel, *args], env=env, stdout=full, stderr=subprocess.PIPE, text=True)
    expect(proc.returncode == 1 and len(proc.stderr.strip().splitlines()) == 1, f"{args} to a full disk: exit {proc.returncode} {proc.stderr!r}")

with open("/dev/full", "w") as full:
    proc = subprocess.run([quorvel, "--help"], env=env, stdout=full, stderr=subprocess.PIPE, text=True)
expect(proc.returncode == 1 and len(proc.stderr.strip().splitlines()) == 1, f"--help to a full disk: exit {proc.returncode} {proc.stderr!r}")

# An empty $TMPDIR, or one that names no folder, falls back to /tmp in the tool and the extensions.
raw = os.path.join(tempfile.mkdtemp(prefix="quorvel-cli-raw-"), "IMG_0009.CR3")
with open(raw, "wb") as f:
    f.write(b"II*\0" + bytes(1000))
for tmpdir in ("", "/nonexistent-tmpdir"):
    proc = subprocess.run([quorvel, "--json", "share", raw], env=dict(env, TMPDIR=tmpdir), capture_output=True, text=True)
    shared = json.loads(proc.stdout) if proc.returncode == 0 else {}
    expect(proc.returncode == 0 and shared.get("opened") == "quorvelapp://shared_photo",
           f"share with TMPDIR={tmpdir!r}: exit {proc.returncode} {proc.stderr.strip()[-200:]!r}")

# The demo runs on the phone --device names, and otherwise on a fresh temporary one it names.
demo_phone = os.path.join(tempfile.mkdtemp(prefix="quorvel-demo-check-"), "phone")
proc = subprocess.run([quorvel, "--device", demo_phone, "demo"], capture_output=True, text=True)
expect(proc.returncode == 0 and os.path.isfile(os.path.join(demo_phone, "phone.json")) and
       os.path.isfile(os.path.join(demo_phone, "gallery", "index.html")), f"demo --device: exit {proc.returncode} {proc.stderr[-200:]!r}")
demo_tmp = tempfile.mkdtemp(prefix="quorvel-demo-tmp-")
proc = subprocess.run([quorvel, "demo"], capture_output=True, text=True, env=dict(env, TMPDIR=demo_tmp))
index = proc.stdout.strip().splitlines()[-1].removeprefix("Open ") if proc.returncode == 0 else ""
expect(proc.returncode == 0 and index.startswith(demo_tmp + "/quorvel-demo") and os.path.isfile(index) and
       not os.path.exists(os.path.join(env["QUORVEL_DEVICE"], "gallery")), f"demo without --device: {index!r}")

for f in failures:
    print("FAIL:", f)
print(f"{checks - len(failures)} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
