#!/usr/bin/env python3
"""Sweep of cut JPEG files through the loader (a manual check, not part of CI).

Debian's JPEG files are coded again with jpegtran (arithmetic sequential, arithmetic
progressive, arithmetic with a restart marker every row, Huffman progressive), cut inside their
last scan at 0.5, 0.9 and 0.99 of its data, with and without an end marker after the cut, and
read by the loader alone (JpegCutSweepLoad.cpp, built here without the sanitizers). Each read
must give djpeg's picture of the intact file or fail: "wrong" counts reads that succeed with
another picture. Whole files, with and without their end marker, must load.

Usage: JpegCutSweep.py [--work DIR] [--keep] [--verbose]
Needs jpegtran and djpeg (libjpeg-turbo-progs), clang++ and libvips' headers.
"""

import argparse
import collections
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
SOURCE = HERE.parent.parent.parent
ROOTS = ["/usr/share/doc", "/usr/share/qt6/doc", "/usr/share/pixmaps", "/usr/share/backgrounds",
         "/usr/share/desktop-base", "/usr/share/wallpapers", "/usr/share/images"]
CODINGS = {
    "arith": ["-arithmetic"],
    "arith-prog": ["-arithmetic", "-progressive"],
    "arith-rst": ["-arithmetic", "-restart", "1"],
    "huff-prog": ["-progressive", "-optimize"],
}
CUTS = [0.5, 0.9, 0.99]

STUB = r"""
#include "qorCMM.h"
qorCMMProfile qorCMM_LoadProfileFromBuffer(const void*, long) { return nullptr; }
int qorCMM_CloseProfile(qorCMMProfile*) { return 0; }
qorCMMProfile qorCMM_LockProfile(qorCMMProfile p, int) { return p; }
uint32_t qorCMM_ChecksumProfile(qorCMMProfile) { return 0; }
"""


def build(work):
    stub = work / "cmmstub.cpp"
    stub.write_text(STUB)
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "vips", "libexif", "libjpeg"],
                           check=True, capture_output=True, text=True).stdout.split()
    program = work / "load"
    subprocess.run(["clang++-14", "-std=c++17", "-O2", "-I", str(SOURCE / "include"),
                    "-I", str(SOURCE / "qorVips/codecs"), "-I", str(SOURCE / "platform/qorCMM"),
                    str(SOURCE / "qorVips/codecs/QorJpegLoad.cpp"),
                    str(HERE / "JpegCutSweepLoad.cpp"), str(stub), "-o", str(program)] + flags,
                   check=True)
    return program


def files():
    found = []
    for root in ROOTS:
        for path in sorted(pathlib.Path(root).rglob("*")) if os.path.isdir(root) else []:
            if path.suffix.lower() in (".jpg", ".jpeg") and path.is_file() and \
                    not path.is_symlink() and path.stat().st_size < 4_000_000:
                found.append(path)
    return found


def last_scan(data):
    """(begin, end) of the entropy-coded data of the file's last scan, or None."""
    i, scan = 2, None
    while i + 3 < len(data) and data[i] == 0xFF:
        while i + 1 < len(data) and data[i + 1] == 0xFF:
            i += 1
        marker = data[i + 1]
        if marker == 0xD9:
            break
        end = i + 2 + (data[i + 2] << 8 | data[i + 3])
        if marker != 0xDA:
            i = end
            continue
        j = end
        while j + 1 < len(data) and not (data[j] == 0xFF and data[j + 1] != 0 and
                                         not 0xD0 <= data[j + 1] <= 0xD7):
            j += 1
        scan, i = (end, j), j
    return scan


def pnm(data):
    """(width, components, samples) of a binary PNM file."""
    fields, i = [], 0
    while len(fields) < 4:
        while data[i:i + 1].isspace():
            i += 1
        j = i
        while not data[j:j + 1].isspace():
            j += 1
        fields.append(data[i:j])
        i = j
    return int(fields[1]), 3 if fields[0] == b"P6" else 1, data[i + 1:]


def difference(a, b):
    """The largest difference of two pictures, and the rows where they differ."""
    width, components, x = pnm(a)
    _, _, y = pnm(b)
    if len(x) != len(y):
        return "sizes differ"
    rows = [k // (width * components) for k in range(len(x)) if x[k] != y[k]]
    largest = max(abs(x[k] - y[k]) for k in range(len(x)))
    return f"max {largest}, rows {rows[0]}-{rows[-1]}"


def djpeg(path):
    r = subprocess.run(["djpeg", "-pnm", str(path)], capture_output=True)
    return r.stdout if r.returncode == 0 and r.stdout else None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--work")
    parser.add_argument("--keep", action="store_true")
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()
    work = pathlib.Path(args.work or tempfile.mkdtemp(prefix="jpegcut-"))
    work.mkdir(parents=True, exist_ok=True)
    program = build(work)
    cases = []      # (name, kind, path, reference, libjpeg's own reading of the case)
    for n, source in enumerate(files()):
        for coding, options in CODINGS.items():
            coded = work / f"{n}-{coding}.jpg"
            r = subprocess.run(["jpegtran", "-copy", "none"] + options + ["-outfile", str(coded),
                                str(source)], capture_output=True)
            if r.returncode != 0:
                continue
            whole = coded.read_bytes()
            reference = djpeg(coded)
            scan = last_scan(whole)
            if reference is None or scan is None or whole[-2:] != b"\xff\xd9":
                continue
            name = f"{source.name} {coding}"
            variants = [("whole", whole), ("whole, no end marker", whole[:-2])]
            begin, end = scan
            for cut in CUTS:
                at = begin + int((end - begin) * cut)
                if at <= begin or at >= end:
                    continue
                variants.append((f"cut {cut}", whole[:at]))
                variants.append((f"cut {cut} + FF D9", whole[:at] + b"\xff\xd9"))
            for kind, data in variants:
                path = work / f"{n}-{coding}-{len(cases)}.jpg"
                path.write_bytes(data)
                cases.append((name, kind, path, reference, djpeg(path)))
    arguments = []
    for _, _, path, _, _ in cases:
        arguments += [str(path), str(path) + ".pnm"]
    results = {}
    for i in range(0, len(arguments), 200):
        out = subprocess.run([str(program)] + arguments[i:i + 200], capture_output=True,
                             text=True).stdout
        for line in out.splitlines():
            parts = line.split("\t")
            if len(parts) >= 2:
                results[parts[0]] = (parts[1], parts[2] if len(parts) > 2 else "")
    counts = collections.Counter()
    for name, kind, path, reference, libjpeg in cases:
        status, message = results.get(str(path), ("CRASH", ""))
        whole = kind.startswith("whole")
        group = "whole" if whole else "cut"
        if status == "SKIP":
            continue
        if status == "OK":
            pixels = pathlib.Path(str(path) + ".pnm").read_bytes()
            verdict = "right" if pixels == reference else "WRONG"
            if verdict == "WRONG":
                message = difference(pixels, reference)
        elif status == "FAIL":
            verdict = "refused"
            if "\n" in message.strip() or str(path) not in message:
                counts["messages not one line naming the file"] += 1
                if args.verbose:
                    print("  message:", repr(message))
        else:
            verdict = "CRASH"
        if whole and verdict == "refused" and libjpeg == reference:
            verdict = "WRONGLY REFUSED"
        counts[f"{group} {verdict}"] += 1
        if verdict == "refused" and libjpeg == reference:
            counts["cut refused though libjpeg decodes it whole"] += 1
        if args.verbose or verdict in ("WRONG", "WRONGLY REFUSED", "CRASH"):
            shown = args.verbose or verdict == "WRONG"
            print(f"{verdict:16} {name}, {kind} [{path.name}]" +
                  (f": {message.strip()}" if shown and message else ""))
    print(f"{len(cases)} cases from {len(set(c[0] for c in cases))} codings of files")
    for key in sorted(counts):
        print(f"  {key}: {counts[key]}")
    if not args.keep and not args.work:
        shutil.rmtree(work)
    return 1 if counts["cut WRONG"] or counts["whole WRONG"] or \
        counts["whole WRONGLY REFUSED"] or counts["whole CRASH"] or counts["cut CRASH"] else 0


if __name__ == "__main__":
    sys.exit(main())
