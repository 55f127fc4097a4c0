#!/usr/bin/env python3
"""Inputs for clip modules of very different sizes, so that stamping grows and
shrinks the template's tail:

    make-size-clips.py OUT_DIR PACKAGE_RESOURCE NAME_RESOURCE

writes OUT_DIR/tiny.png, one opaque 8 x 8 frame (a package of a few hundred
bytes), and OUT_DIR/large.bin, a resource section named "large" whose
40 MiB package is no container (its first byte is no valid properties
byte), for a module that must still load and name itself."""
import os
import random
import struct
import sys
import zlib


def png(width, height):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + bytes([200, 40, 20 * (y + 1), 255]) * width for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def section(rows):
    table = b""
    area = b""
    for name, data in rows:
        table += struct.pack("<III", len(area), 1, len(name)) + name
        area += struct.pack("<I", len(data)) + data
    return b"VCLIPRS1" + struct.pack("<III", len(rows), 20 + len(table), len(area)) + table + area


def main():
    out, package_name, name_name = sys.argv[1], sys.argv[2].encode(), sys.argv[3].encode()
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "tiny.png"), "wb") as f:
        f.write(png(8, 8))
    package = bytearray(random.Random(7).randbytes(40 << 20))
    package[0] = 0xFF
    with open(os.path.join(out, "large.bin"), "wb") as f:
        f.write(section([(package_name, bytes(package)), (name_name, b"large")]))


if __name__ == "__main__":
    main()
