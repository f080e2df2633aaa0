#!/usr/bin/env python3
"""How the phone draws widgets, checked on the pixels of `quorvel widget render --out`: the Lock
Screen's vibrant material has no colour and lets black through; full colour keeps the black disc;
the tinted Home Screen differs from the light one.
    rendering_modes.py QUORVEL"""
import os
import struct
import subprocess
import sys
import tempfile
import zlib

quorvel = sys.argv[1]
device = tempfile.mkdtemp(prefix="quorvel-modes-")
failures, checks = [], 0


def expect(condition, message):
    global checks
    checks += 1
    if not condition:
        failures.append(message)


def pixels(path):
    """RGBA rows of an 8-bit, non-interlaced PNG as cairo writes it."""
    with open(path, "rb") as f:
        data = f.read()
    width, height, depth, colour = struct.unpack(">IIBB", data[16:26])
    assert depth == 8 and colour == 6, (depth, colour)
    chunks, at = b"", 8
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        if kind == b"IDAT":
            chunks += data[at + 8:at + 8 + length]
        at += 12 + length
    raw, rows, previous, stride = zlib.decompress(chunks), [], bytearray(width * 4), width * 4
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - 4] if i >= 4 else 0
            up, corner = previous[i], previous[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
        rows.append(line)
        previous = line
    return width, height, rows


def render(*args):
    out = os.path.join(device, "w.png")
    # The widget alone: its own pixels are what is checked, not the wallpaper its screen shows beneath it.
    proc = subprocess.run([quorvel, "--device", device, "widget", "render", *args, "--no-backdrop", "--out", out], capture_output=True, text=True)
    expect(proc.returncode == 0, f"{args}: {proc.stderr}")
    return pixels(out)


def at(image, x, y):
    width, height, rows = image
    row = rows[y]
    return tuple(row[x * 4:x * 4 + 4])


lock = ["--kind", "Quorvel_LockScreenWidgetFor1x", "--family", "accessoryCircular"]
vibrant = render(*lock)
coloured = sum(1 for row in vibrant[2] for i in range(0, len(row), 4)
               if row[i + 3] > 0 and max(row[i:i + 3]) - min(row[i:i + 3]) > 8)
expect(coloured == 0, f"vibrant Lock Screen widget has {coloured} coloured pixels")
# The black disc (58 points round the centre of the 72-point circle) is see-through, the white label not.
disc_edge = at(vibrant, int(72 * 3 / 2 - 26 * 3), int(72 * 3 / 2))
expect(disc_edge[3] < 30, f"vibrant black disc is not see-through: {disc_edge}")
# The white label, in the middle of the circle at three pixels per point, stays opaque.
label_pixels = sum(1 for y in range(66, 150) for x in range(66, 150) if at(vibrant, x, y)[3] > 200)
expect(label_pixels > 200, f"vibrant: the white label should stay opaque in the middle ({label_pixels} opaque pixels)")
full = render(*lock, "--rendering", "fullColor")
expect(at(full, int(72 * 3 / 2 - 26 * 3), int(72 * 3 / 2)) == (0, 0, 0, 255), "fullColor keeps the black disc")

home = ["--kind", "Quorvel_Widget", "--family", "systemSmall"]
light, tinted, dark = render(*home), render(*home, "--appearance", "tinted"), render(*home, "--appearance", "dark")
expect(light[2] != tinted[2], "tinted differs from light")
proc = subprocess.run([quorvel, "--device", device, "--os", "17.0", "widget", "render", *home, "--appearance", "tinted"], capture_output=True, text=True)
expect(proc.returncode == 1 and "iOS 18" in proc.stderr, f"tinted before iOS 18: {proc.stderr!r}")

for f in failures:
    print("FAIL:", f)
print(f"{checks - len(failures)} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
