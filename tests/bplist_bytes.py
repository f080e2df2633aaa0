"""Binary property lists put together by hand, object by object, for the files plistlib will not
write: damaged ones, ones nested deeper than it reads, and ones whose layout a test needs exactly."""
import struct


def binary_plist(objects, top=0, ref_size=2):
    """The file of `objects` (each already encoded, references `ref_size` bytes wide), with object
    `top` on top and a table of 4-byte offsets."""
    out = b"bplist00"
    offsets = []
    for o in objects:
        offsets.append(len(out))
        out += o
    table = len(out)
    out += b"".join(struct.pack(">I", o) for o in offsets)
    return out + b"\0" * 6 + bytes([4, ref_size]) + struct.pack(">QQQ", len(objects), top, table)
