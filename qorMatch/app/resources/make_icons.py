#!/usr/bin/env python3
"""Writes the application's small pictures as uncompressed RGBA TIFF files:
qorMatchIcon.tiff (64 x 64, four ink squares), WarningIcon.tiff (32 x 32, a warning sign) and
caution.tif (32 x 32, a round caution mark)."""

import struct
import sys


def tiff(width, height, pixels):
    """Little-endian baseline TIFF, one strip, 8-bit RGBA with unassociated alpha."""
    data = bytes(pixels)
    entries = [
        (256, 3, 1, width), (257, 3, 1, height), (258, 3, 4, None), (259, 3, 1, 1),
        (262, 3, 1, 2), (273, 4, 1, None), (277, 3, 1, 4), (278, 3, 1, height),
        (279, 4, 1, len(data)), (284, 3, 1, 1), (338, 3, 1, 2),
    ]
    ifd_offset = 8
    ifd_size = 2 + 12 * len(entries) + 4
    bits_offset = ifd_offset + ifd_size
    strip_offset = bits_offset + 8
    out = bytearray(b"II*\0" + struct.pack("<I", ifd_offset))
    out += struct.pack("<H", len(entries))
    for tag, kind, count, value in entries:
        if tag == 258:
            out += struct.pack("<HHII", tag, kind, count, bits_offset)
        elif tag == 273:
            out += struct.pack("<HHII", tag, kind, count, strip_offset)
        elif kind == 3:
            out += struct.pack("<HHIHH", tag, kind, count, value, 0)
        else:
            out += struct.pack("<HHII", tag, kind, count, value)
    out += struct.pack("<I", 0)
    out += struct.pack("<HHHH", 8, 8, 8, 8)
    out += data
    return bytes(out)


def icon():
    inks = [(0, 160, 224), (224, 0, 122), (245, 224, 0), (32, 32, 32)]
    pixels = []
    for y in range(64):
        for x in range(64):
            inside = 4 <= x % 32 <= 28 and 4 <= y % 32 <= 28
            r, g, b = inks[(y // 32) * 2 + x // 32] if inside else (255, 255, 255)
            pixels += [r, g, b, 255]
    return tiff(64, 64, pixels)


def warning():
    pixels = []
    for y in range(32):
        for x in range(32):
            # A triangle pointing up with a black border and an exclamation mark.
            half = (y - 2) * 14 / 27
            inside = 2 <= y <= 29 and abs(x - 15.5) <= half
            edge = inside and (y >= 28 or abs(x - 15.5) >= half - 2)
            mark = 15 <= x <= 16 and (10 <= y <= 20 or 23 <= y <= 25)
            if not inside:
                pixels += [0, 0, 0, 0]
            elif edge or mark:
                pixels += [0, 0, 0, 255]
            else:
                pixels += [245, 192, 0, 255]
    return tiff(32, 32, pixels)


def caution():
    pixels = []
    for y in range(32):
        for x in range(32):
            # An orange disc with a dark ring and an exclamation mark.
            distance = ((x - 15.5) ** 2 + (y - 15.5) ** 2) ** 0.5
            mark = 15 <= x <= 16 and (7 <= y <= 19 or 22 <= y <= 24)
            if distance > 14.5:
                pixels += [0, 0, 0, 0]
            elif distance > 12.5 or mark:
                pixels += [40, 24, 0, 255]
            else:
                pixels += [255, 140, 0, 255]
    return tiff(32, 32, pixels)


if __name__ == "__main__":
    folder = sys.argv[1] if len(sys.argv) > 1 else "."
    with open(folder + "/qorMatchIcon.tiff", "wb") as f:
        f.write(icon())
    with open(folder + "/WarningIcon.tiff", "wb") as f:
        f.write(warning())
    with open(folder + "/caution.tif", "wb") as f:
        f.write(caution())
