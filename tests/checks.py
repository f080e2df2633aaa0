"""What every scripted check shares: the tally it keeps (each check passes or records why not;
finish() prints the failures and a summary line and exits 1 if anything failed), the tool run as a
user runs it, one scratch folder for the run, and the part of a long script ctest asked for."""
import atexit
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib


class Checks:
    def __init__(self):
        self.passed = 0
        self.failures = []

    def __call__(self, name, condition, detail=""):
        if condition:
            self.passed += 1
        else:
            self.failures.append(f"{name}: {detail}" if detail else name)
        return condition

    def expect(self, condition, message):
        """The same check, told as the older scripts tell it: the condition first, the failure's words after."""
        return self(message, condition)

    def finish(self):
        for failure in self.failures:
            print("FAIL:", failure)
        print(f"{self.passed} passed, {len(self.failures)} failed")
        sys.exit(1 if self.failures else 0)


def scratch_root(prefix):
    """One folder for everything this run makes in the temporary folder (tempfile's default from now
    on), removed when the run ends, whatever it left there."""
    root = tempfile.mkdtemp(prefix=prefix)
    tempfile.tempdir = root
    atexit.register(shutil.rmtree, root, ignore_errors=True)
    return root


class Tool:
    """The tool as a user starts it, one process a call, on the phone `device`. The caller's own
    test-runner variables (shards, colour) are left out, so that a row sets those it needs."""

    def __init__(self, binary, device, timeout=600):
        self.binary = binary
        self.timeout = timeout
        self.env = {k: v for k, v in os.environ.items() if not k.startswith(("TEST_", "GTEST_", "NO_COLOR"))}
        self.env["QUORVEL_DEVICE"] = device

    def __call__(self, *args, extra_env=None, input=None, timeout=None):
        return subprocess.run([self.binary, *args], env=dict(self.env, **(extra_env or {})), input=input,
                              capture_output=True, text=True, timeout=timeout or self.timeout)


def selected_part(parts):
    """The sections `--part N` names (ctest runs each part as a test of its own, side by side);
    without it, every part in turn, as a developer runs the script by hand."""
    if "--part" not in sys.argv:
        return [section for part in parts for section in part]
    number = int(sys.argv[sys.argv.index("--part") + 1])
    if not 1 <= number <= len(parts):
        sys.exit(f"--part {number}: this script has parts 1 to {len(parts)}")
    return parts[number - 1]


def listing(folder):
    """Every file under `folder`, by its path inside it, sorted."""
    return sorted(os.path.relpath(os.path.join(d, f), folder) for d, _, names in os.walk(folder) for f in names)


def png_size(path):
    """The width and height a PNG's header gives."""
    with open(path, "rb") as f:
        header = f.read(24)
    assert header[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", header[16:24])


def solid_png(path, width, height, rgba):
    """A PNG of one colour, written from the format's rules (filter 0 rows, zlib, CRC'd chunks)."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\x00" + bytes(rgba) * width for _ in range(height))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def png_pixels(path):
    """Width, height and rows of RGBA bytes of an 8-bit RGBA or RGB PNG, decoded here from the
    format's rules (chunks, zlib, the five row filters)."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    pos, idat, width = 8, b"", 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and colour in (2, 6), (depth, colour)
            channels = 4 if colour == 6 else 3
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw, stride, rows, previous = zlib.decompress(idat), width * channels, [], bytearray(width * channels)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b, c = previous[i], previous[i - channels] if i >= channels else 0
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            predictor = [0, a, b, (a + b) // 2, a if pa <= pb and pa <= pc else b if pb <= pc else c][kind]
            line[i] = (line[i] + predictor) & 0xFF
        rows.append(bytes(line) if channels == 4 else b"".join(bytes(line[i:i + 3]) + b"\xff" for i in range(0, stride, 3)))
        previous = line
    return width, height, rows
