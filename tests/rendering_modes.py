#!/usr/bin/env python3
"""How the phone draws widgets, checked on the pixels of `quorvel widget render --out`: the Lock
Screen's vibrant material has no colour and lets black through; full colour keeps the black disc;
the tinted Home Screen differs from the light one.
    rendering_modes.py QUORVEL"""
import os
import subprocess
import sys
import tempfile

from checks import Checks, png_pixels

quorvel = sys.argv[1]
device = tempfile.mkdtemp(prefix="quorvel-modes-")
check = Checks()
expect = check.expect


def render(*args):
    out = os.path.join(device, "w.png")
    # The widget alone: its own pixels are what is checked, not the wallpaper its screen shows beneath it.
    proc = subprocess.run([quorvel, "--device", device, "widget", "render", *args, "--no-backdrop", "--out", out], capture_output=True, text=True)
    expect(proc.returncode == 0, f"{args}: {proc.stderr}")
    return png_pixels(out)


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

check.finish()
