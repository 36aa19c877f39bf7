#!/usr/bin/env python3
"""Writes the document files the model tests open: keyed archives made with plistlib in the
forms older and foreign writers produce, and hostile files that must fail cleanly.

Usage: make_documents.py OUTPUT_FOLDER
The same files seed the document reader's fuzz corpus (tests/data/fuzz)."""

import os
import plistlib
import struct
import sys
from plistlib import UID


class Archive:
    """A keyed archive under construction: $objects with "$null" first."""

    def __init__(self):
        self.objects = ["$null"]
        self.classes = {}

    def add(self, value):
        self.objects.append(value)
        return UID(len(self.objects) - 1)

    def cls(self, name):
        if name not in self.classes:
            self.classes[name] = self.add({"$classname": name, "$classes": [name, "NSObject"]})
        return self.classes[name]

    def array(self, uids, name="NSMutableArray"):
        return self.add({"NS.objects": list(uids), "$class": self.cls(name)})

    def record(self, version=2, **fields):
        obj = {"version": version, "$class": self.cls("DeltaColor")}
        for key, value in fields.items():
            obj[key] = value if isinstance(value, UID) else self.add(value)
        return self.add(obj)

    def counter(self, version=1, counter=0, increment=1, reset=0, offset=0):
        return self.add({"version": version, "offset": offset, "counter": counter,
                         "increment": increment, "reset": reset,
                         "$class": self.cls("NameCounter")})

    def finish(self, top):
        return {"$archiver": "NSKeyedArchiver", "$version": 100000,
                "$objects": self.objects, "$top": top}


def top(archive, version, references, counters=None, **extra):
    values = {"version": version, "references": archive.array(references),
              "dpi": 150.0, "numberOfColumns": 7, "sizeOfSamples": 2.5, "showNames": True,
              "numberOfRows": 3, "stripLineKind": 1, "importOnlyTheBest": False,
              "newNameFormatter": archive.add("C%03d")}
    if counters is not None:
        values["newNameCounters"] = archive.array(counters)
    values.update(extra)
    return values


def norm(L, a, b):
    return (L / 100.0, (a + 128) / 255.0, (b + 128) / 255.0)


def chain_document(version):
    """One reference (50, 20, -10) with two measurements whose printed values are stale."""
    ar = Archive()
    rL, rA, rB = norm(50, 20, -10)
    m1 = norm(55, 25, -5)
    m2 = norm(52, 21, -9)
    improvements = []
    for index, m in enumerate((m1, m2), start=1):
        improvements.append(ar.record(
            order=1, name="Chain", refL=rL, refA=rA, refB=rB, measurement=index,
            measuredL=m[0], measuredA=m[1], measuredB=m[2],
            printedL=0.9, printedA=0.9, printedB=0.9))
    reference = ar.record(order=1, name="Chain", refL=rL, refA=rA, refB=rB,
                          measuredL=m2[0], measuredA=m2[1], measuredB=m2[2],
                          improvements=ar.array(improvements))
    return ar.finish(top(ar, version, [reference], [ar.counter(counter=4)]))


def mixed_document():
    """Version 2 written by other hands: a mutable string, numbers as int, real and bool, a
    counter of version 2 and a record of version 3."""
    ar = Archive()
    name = ar.add({"NS.string": "Mutable", "$class": ar.cls("NSMutableString")})
    first = ar.record(order=7, name=name, refL=1, refA=0.5, refB=True,
                      measuredL=0.25, measuredA=False, measuredB=0.75)
    second = ar.record(version=3, order=8, name="Future", refL=0.5, refA=0.5, refB=0.5)
    counters = [ar.counter(counter=5, increment=2, reset=9), ar.counter(version=2, counter=3)]
    return ar.finish(top(ar, 2, [first, second], counters))


def uids_to_xml(value):
    """The XML form writes a UID as {"CF$UID": n}."""
    if isinstance(value, UID):
        return {"CF$UID": value.data}
    if isinstance(value, dict):
        return {k: uids_to_xml(v) for k, v in value.items()}
    if isinstance(value, list):
        return [uids_to_xml(v) for v in value]
    return value


def hostile_documents():
    files = {}

    ar = Archive()
    reference = ar.record(order=1, name="Loop", refL=0.5, refA=0.5, refB=0.5)
    ar.objects[reference.data]["improvements"] = ar.array([reference])
    files["cycle.qormatch"] = plistlib.dumps(ar.finish(top(ar, 2, [reference])),
                                             fmt=plistlib.FMT_BINARY)

    ar = Archive()
    doc = ar.finish(top(ar, 2, [UID(999)]))
    files["uid-out-of-range.qormatch"] = plistlib.dumps(doc, fmt=plistlib.FMT_BINARY)

    ar = Archive()
    evil = ar.add({"payload": "x", "$class": ar.cls("EvilClass")})
    files["foreign-class.qormatch"] = plistlib.dumps(ar.finish(top(ar, 2, [evil])),
                                                     fmt=plistlib.FMT_BINARY)

    good = plistlib.dumps(chain_document(2), fmt=plistlib.FMT_BINARY)
    files["cut-trailer.qormatch"] = good[:-10]

    patched = bytearray(good)
    patched[-26] = 9            # offset size, the trailer's seventh byte
    files["offset-size-9.qormatch"] = bytes(patched)

    ar = Archive()
    nested = "deep"
    for _ in range(33):
        nested = [nested]
    files["depth-33.qormatch"] = plistlib.dumps(
        ar.finish(top(ar, 2, [], extra=nested)), fmt=plistlib.FMT_BINARY)

    # Each level's improvements name the record below twice: 2^14 records from a few objects.
    ar = Archive()
    below = ar.record(order=0, name="Leaf", refL=0.5, refA=0.5, refB=0.5)
    for level in range(14):
        below = ar.record(order=level + 1, name="Level", refL=0.5, refA=0.5, refB=0.5,
                          improvements=ar.array([below, below]))
    files["shared-containers.qormatch"] = plistlib.dumps(ar.finish(top(ar, 2, [below])),
                                                         fmt=plistlib.FMT_BINARY)

    # An array whose only element is itself, at the property-list level.
    body = b"bplist00" + bytes([0xA1, 0x00])
    table = bytes([8])
    trailer = bytes(6) + bytes([1, 1]) + struct.pack(">QQQ", 1, 0, len(body))
    files["self-array.qormatch"] = body + table + trailer
    return files


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    binary = lambda doc: plistlib.dumps(doc, fmt=plistlib.FMT_BINARY)
    files = {
        "version1.qormatch": binary(chain_document(1)),
        "version2.qormatch": binary(chain_document(2)),
        "version3.qormatch": binary(chain_document(3)),
        "mixed.qormatch": binary(mixed_document()),
        "xml-form.qormatch": plistlib.dumps(uids_to_xml(chain_document(2)),
                                            fmt=plistlib.FMT_XML),
    }
    files.update(hostile_documents())
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
