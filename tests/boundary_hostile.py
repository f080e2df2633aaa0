#!/usr/bin/env python3
"""The boundary between the phone and its extensions, tried as a careless or hostile caller would:
malformed requests straight to each extension process, hostile files through `quorvel share`, bad
command lines, system versions below each extension's minimum, and many shares at once. Nothing
may abort, hang, touch anything outside the phone, or report another share's file.
    boundary_hostile.py QUORVEL"""
import concurrent.futures
import json
import os
import stat
import subprocess
import sys
import tempfile
import time

from checks import Checks

quorvel = sys.argv[1]
bin_dir = os.path.dirname(os.path.abspath(quorvel))
check = Checks()
expect = check.expect


def new_phone():
    device = tempfile.mkdtemp(prefix="quorvel-boundary-")
    subprocess.run([quorvel, "--device", device, "settings", "show"], check=True, capture_output=True)
    return device


def tool(device, *args, timeout=60):
    return subprocess.run([quorvel, "--device", device, *args], capture_output=True, timeout=timeout)


def extension(name, device, request, timeout=20):
    body = request if isinstance(request, bytes) else json.dumps(request).encode()
    return subprocess.run([os.path.join(bin_dir, name), "--device", device, "--screen", "390x844", "--os", "18.0", "--lang", "en",
                           "--clock", "virtual"], input=body, capture_output=True, timeout=timeout)


def inbox(device):
    return os.path.join(device, "Containers/Shared/AppGroup/group.quorvel/shared_photos")


def one_line_error(proc, code):
    return proc.returncode == code and len(proc.stderr.decode("utf-8", "replace").strip().splitlines()) == 1


# 1. Requests of the wrong shape: an error answer with exit status 1, never an abort.
device = new_phone()
widget, share, locked = "Quorvel_WidgetExtension", "ShareTessiq", "TessiqLockedExtension"
sample = os.path.join(device, "IMG_0001.CR3")
with open(sample, "wb") as f:
    f.write(b"II*\0raw")
bad_requests = [
    (widget, {"request": 5}, "request"), (widget, {}, "request"), (widget, b"[1,2]", "JSON object"), (widget, b"\xff\xfe", "JSON object"),
    (widget, {"request": "render", "kind": "Quorvel_Widget", "family": 7}, "family"),
    (widget, {"request": "render", "kind": 3}, "kind"), (widget, {"request": "render"}, "kind"),
    (widget, {"request": "render", "kind": "Quorvel_Widget", "family": "bogus"}, "family"),
    (widget, {"request": "timeline", "kind": "Quorvel_Widget", "timelineRequest": "later"}, "timelineRequest"),
    (widget, {"request": "timeline", "kind": "Quorvel_Widget", "timelineRequest": 1}, "timelineRequest"),
    (widget, {"request": "pressControl", "kind": []}, "kind"),
    (widget, {"request": "performIntent", "name": "LaunchAppIntent", "params": {"target": 1}}, "params"),
    (widget, {"request": "performIntent", "name": "LaunchAppIntent", "params": []}, "params"),
    (widget, {"request": "performIntent"}, "name"), (widget, {"request": "share"}, "share"),
    (share, {"request": "share", "attachments": {}}, "attachments"),
    (share, {"request": "share", "attachments": [1]}, "attachments[0]"),
    (share, {"request": "share", "attachments": [{"types": []}]}, "path"),
    (share, {"request": "share", "attachments": [{"path": sample, "types": [1]}]}, "types"),
    (share, {"request": "share", "noItems": "yes"}, "noItems"), (share, {"request": "share", "openFails": 1}, "openFails"),
    (share, {"request": "list"}, "share"), (share, {"request": ["share"]}, "request"),
    (locked, {"request": "locked", "script": 5}, "script"), (locked, {"request": "locked", "script": ["appear", 5]}, "script"),
    (locked, {"request": "locked", "script": "appear,jump"}, "script"), (locked, {"request": "locked", "script": []}, "script"),
    (locked, {"request": "locked", "script": ""}, "script"), (locked, {"request": "render", "kind": "x"}, "request"),
]
for name, request, field in bad_requests:
    proc = extension(name, device, request)
    try:
        answer = json.loads(proc.stdout)
    except ValueError:
        answer = {}
    expect(proc.returncode == 1 and isinstance(answer.get("error"), str) and field in answer["error"],
           f"{name} {request!r}: exit {proc.returncode}, answer {proc.stdout[:200]!r}")
# The array form of a script, as the locked host documents it, is a request like any other.
proc = extension(locked, device, {"request": "locked", "script": ["appear", "tap"]})
expect(proc.returncode == 0 and [s["event"] for s in json.loads(proc.stdout)["steps"]] == ["appear", "tap"], "script as an array")
proc = extension(share, device, {"request": "share", "attachments": [{"path": sample}]})
answer = json.loads(proc.stdout) if proc.returncode == 0 else {}
expect(answer.get("inboxFile") and os.path.isfile(os.path.join(inbox(device), answer["inboxFile"])), f"share answer names its file {answer}")
expect(answer.get("surface", {}).get("size") == {"width": 390.0, "height": 844.0}, "share answer has a surface")


# 2. Hostile files through `quorvel share`.
def share_answer(device, *args, lang="en"):
    proc = tool(device, "--json", "--lang", lang, "share", *args, timeout=30)
    return proc, (json.loads(proc.stdout) if proc.returncode == 0 else None)


def last_message(answer):
    return answer["messages"][-1]["text"] if answer and answer["messages"] else ""


device = new_phone()
outside = tempfile.mkdtemp(prefix="quorvel-outside-")
old_file = os.path.join(outside, "old-but-not-ours.txt")
with open(old_file, "w") as f:
    f.write("keep")
os.utime(old_file, (time.time() - 7200, time.time() - 7200))
os.makedirs(os.path.dirname(inbox(device)), exist_ok=True)
os.symlink(outside, inbox(device))
raw = os.path.join(device, "IMG_0042.CR3")
with open(raw, "wb") as f:
    f.write(b"II*\0" + os.urandom(4096))
proc, answer = share_answer(device, raw)
expect(answer and answer["inboxFile"] is None and "shared_photos" in last_message(answer) and "app group" in last_message(answer),
       f"linked inbox: {last_message(answer)!r}")
expect(sorted(os.listdir(outside)) == ["old-but-not-ours.txt"], f"linked inbox: outside folder now {os.listdir(outside)}")

device = new_phone()
fifo = os.path.join(device, "pipe.CR3")
os.mkfifo(fifo)
started = time.time()
proc, answer = share_answer(device, fifo + ":public.camera-raw-image")
expect(proc.returncode == 1 and "not a regular file" in proc.stderr.decode(), f"FIFO refused by the tool: {proc.stderr!r}")
proc = extension(share, device, {"request": "share", "attachments": [{"path": fifo, "types": ["public.camera-raw-image"]}]})
answer = json.loads(proc.stdout) if proc.returncode == 0 else None
expect(answer and "not a regular file" in last_message(answer) and "pipe.CR3" in last_message(answer) and time.time() - started < 15,
       f"FIFO through the extension: {last_message(answer)!r}")
# A device on another file system cannot even be handed over by the item provider: the load fails.
for node in ("/dev/null", "/dev/zero"):
    proc = extension(share, device, {"request": "share", "attachments": [{"path": node, "types": ["public.camera-raw-image"]}]})
    answer = json.loads(proc.stdout) if proc.returncode == 0 else None
    expect(answer and answer["messages"][-1]["key"] in ("share_read_failed", "share_write_failed_format") and not answer["inboxFile"],
           f"{node}: {last_message(answer)!r}")
expect(not [n for n in os.listdir(inbox(device)) if not n.startswith(".")] if os.path.isdir(inbox(device)) else True, "no file from a FIFO")

# Leftovers of a killed share: hidden copies and item-provider copies go once older than any share runs.
device = new_phone()
os.makedirs(inbox(device), exist_ok=True)
stale_partial = os.path.join(inbox(device), ".0E6B1C2A-0000-4000-8000-000000000000.partial")
fresh_partial = os.path.join(inbox(device), ".0E6B1C2A-0000-4000-8000-000000000001.partial")
stale_provider = os.path.join(device, "tmp", "item-provider-0E6B1C2A")
for path in (stale_partial, fresh_partial):
    with open(path, "wb") as f:
        f.write(b"half")
os.makedirs(stale_provider)
with open(os.path.join(stale_provider, "IMG.CR3"), "wb") as f:
    f.write(b"half")
for path in (stale_partial, stale_provider):
    os.utime(path, (time.time() - 900, time.time() - 900))
os.utime(fresh_partial, (time.time() - 60, time.time() - 60))
raw = os.path.join(device, "IMG_0043.CR3")
with open(raw, "wb") as f:
    f.write(b"II*\0raw")
proc, answer = share_answer(device, raw)
expect(answer and answer["inboxFile"], "share after a killed one")
expect(not os.path.exists(stale_partial) and not os.path.exists(stale_provider), "stale leftovers removed")
expect(os.path.exists(fresh_partial), "a partial copy younger than any share stays")

# Names the tool cannot use: one line, exit 1, never an abort.
for name, why in (("x" * 300 + ".CR3", "name part over 255 bytes"), ("/".join(["d" * 200] * 25) + "/a.CR3", "path over 4096 bytes"),
                  (b"caf\xe9.CR3", "name not UTF-8")):
    path = os.path.join(device.encode(), name) if isinstance(name, bytes) else os.path.join(device, name)
    if isinstance(name, bytes):
        with open(path, "wb") as f:
            f.write(b"II*\0raw")
    proc = subprocess.run([quorvel.encode(), b"--device", device.encode(), b"share", path if isinstance(path, bytes) else path.encode()],
                          capture_output=True, timeout=30)
    expect(one_line_error(proc, 1) and b"terminate" not in proc.stderr and (b"\xe9" not in proc.stderr),
           f"{why}: exit {proc.returncode} {proc.stderr[:200]!r}")

# A failed copy names the file the user shared, never the hidden copy, in English and in Chinese.
device = new_phone()
os.makedirs(inbox(device), exist_ok=True)
if os.geteuid() != 0:
    os.chmod(inbox(device), stat.S_IRUSR | stat.S_IXUSR)
    raw = os.path.join(device, "IMG_0044.CR3")
    with open(raw, "wb") as f:
        f.write(b"II*\0raw")
    for lang, marker in (("en", "permission"), ("zh-Hans", "权限")):
        proc, answer = share_answer(device, raw, lang=lang)
        text = last_message(answer)
        expect("IMG_0044.CR3" in text and ".partial" not in text and marker in text, f"{lang} failed copy: {text!r}")
    os.chmod(inbox(device), stat.S_IRWXU)

# 3. Fifty shares at once on one phone: each answer names its own file.
device = new_phone()
files = []
for i in range(50):
    path = os.path.join(device, f"IMG_{i:04d}.CR3")
    with open(path, "wb") as f:
        f.write(b"II*\0" + f"photo number {i}".encode() * 50)
    files.append(path)
with concurrent.futures.ThreadPoolExecutor(max_workers=50) as pool:
    results = list(pool.map(lambda p: share_answer(device, p), files))
named = set()
for path, (proc, answer) in zip(files, results):
    ok = answer is not None and answer["inboxFile"] is not None
    if ok:
        with open(path, "rb") as a, open(os.path.join(inbox(device), answer["inboxFile"]), "rb") as b:
            ok = a.read() == b.read()
        named.add(answer["inboxFile"])
    expect(ok, f"concurrent share of {os.path.basename(path)}: {proc.stderr[:200]!r}")
expect(len(named) == 50, f"fifty shares named {len(named)} different files")
# Each share removes the copy its item provider loaded, however the fifty interleave.
left = [n for n in os.listdir(os.path.join(device, "tmp")) if n.startswith("item-provider-")]
expect(left == [], f"fifty shares left {len(left)} item-provider copies behind: {left[:4]}")

# 4. Command lines and system versions.
device = new_phone()
for args, code, why in ((["--screen", "nanxnan", "widget", "list"], 2, "NaN screen"), (["--screen", "0x844", "widget", "list"], 2, "empty screen"),
                        (["--screen", "infx844", "widget", "list"], 2, "infinite screen"),
                        (["widget", "render", "--kind", "Quorvel_Widget", "--family", "bogus"], 2, "unknown family"),
                        (["widget", "timeline", "--kind", "Quorvel_Widget", "--family", "bogus"], 2, "unknown family (timeline)"),
                        (["--os", "15.0", "widget", "timeline", "--kind", "Quorvel_Widget"], 1, "widget below 17.0"),
                        (["--os", "15.5", "share", sample], 1, "share below 15.6"),
                        (["--os", "17.6", "locked"], 1, "locked below 18.0"),
                        (["--os", "17.6", "intent", "list", "--extension", "locked"], 1, "locked intents below 18.0"),
                        (["--timeout", "0", "widget", "list"], 2, "zero timeout")):
    proc = tool(device, *args)
    expect(one_line_error(proc, code), f"{why}: exit {proc.returncode} {proc.stderr!r}")
proc = tool(device, "--json", "--os", "16.0", "widget", "list")
expect(proc.returncode == 0 and json.loads(proc.stdout)["items"] == [], f"widget list on 16.0: {proc.stdout!r}")
proc = tool(device, "--json", "--os", "15.6", "share", sample)
expect(proc.returncode == 0, f"share on 15.6: {proc.stderr!r}")
for lang, expected in (("en_US", "Tessiq Camera"), ("EN", "Tessiq Camera"), ("en-GB", "Tessiq Camera"), ("zh_CN", "澄屿相机小组件"),
                       ("zh-Hans-CN", "澄屿相机小组件")):
    proc = tool(device, "--json", "--lang", lang, "widget", "list")
    expect(proc.returncode == 0 and json.loads(proc.stdout)["items"][0]["displayName"] == expected, f"--lang {lang}: {proc.stdout[:120]!r}")
proc = tool(device, "--json", "--lang", "ZH_cn", "share", sample)
expect(proc.returncode == 0 and json.loads(proc.stdout)["messages"][0]["text"] == "正在导入 RAW 照片…", "--lang ZH_cn shares in Chinese")

check.finish()
