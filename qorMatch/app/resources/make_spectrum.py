#!/usr/bin/env python3
# Renders Spectrum380-730.png: the visible spectrum from 380 to 730 nm, one column per nm,
# from the CIE 1931 2° colour-matching functions (the multi-lobe fit of Wyman, Sloan and
# Shirley, 2013) through XYZ to sRGB. Usage: make_spectrum.py OUTPUT.png
import math
import struct
import sys
import zlib


def g(x, mu, s1, s2):
    t = (x - mu) / (s1 if x < mu else s2)
    return math.exp(-0.5 * t * t)


def cmf(nm):
    x = 1.056 * g(nm, 599.8, 37.9, 31.0) + 0.362 * g(nm, 442.0, 16.0, 26.7) \
        - 0.065 * g(nm, 501.1, 20.4, 26.2)
    y = 0.821 * g(nm, 568.8, 46.9, 40.5) + 0.286 * g(nm, 530.9, 16.3, 31.1)
    z = 1.217 * g(nm, 437.0, 11.8, 36.0) + 0.681 * g(nm, 459.0, 26.0, 13.8)
    return x, y, z


def encode(v):
    v = max(0.0, min(1.0, v))
    v = 12.92 * v if v <= 0.0031308 else 1.055 * v ** (1 / 2.4) - 0.055
    return int(round(v * 255))


def main(path):
    linear = []
    for nm in range(380, 731):
        x, y, z = cmf(nm)
        r = 3.2406 * x - 1.5372 * y - 0.4986 * z
        gr = -0.9689 * x + 1.8758 * y + 0.0415 * z
        b = 0.0557 * x - 0.2040 * y + 1.0570 * z
        linear.append([max(0.0, c) for c in (r, gr, b)])
    top = max(max(c) for c in linear)
    row = bytes(encode(c / top) for px in linear for c in px)
    width, height = len(linear), 16
    raw = b"".join(b"\x00" + row for _ in range(height))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2,
                                                            0, 0, 0)) \
        + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as out:
        out.write(png)


if __name__ == "__main__":
    main(sys.argv[1])
