#!/usr/bin/env python3
"""Writes measurement documents, sound and hostile, into the folder given (plistlib)."""

import os
import plistlib
import struct
import sys
from plistlib import UID


class Archive:
    def __init__(self):
        self.objects = ["$null"]
        self.classes = {}

    def add(self, value):
        self.objects.append(value)
        return UID(len(self.objects) - 1)

    def cls(self, name, chain=None):
        if name not in self.classes:
            self.classes[name] = self.add({"$classname": name,
                                           "$classes": chain or [name, "NSObject"]})
        return self.classes[name]

    def array(self, uids, name="NSMutableArray"):
        return self.add({"$class": self.cls(name, [name, "NSArray", "NSObject"]),
                         "NS.objects": list(uids)})

    def record(self, version=2, **fields):
        body = {"$class": self.cls("DeltaColor"), "version": version}
        for key, value in fields.items():
            body[key] = value if isinstance(value, UID) else self.add(value)
        return self.add(body)

    def counter(self, version=1, counter=0, increment=1, reset=0, offset=0):
        return self.add({"$class": self.cls("NameCounter"), "version": version,
                         "offset": offset, "counter": counter, "increment": increment,
                         "reset": reset})

    def finish(self, top):
        return {"$archiver": "NSKeyedArchiver", "$version": 100000,
                "$objects": self.objects, "$top": top}


def top_fields(archive, references, counters=None, version=2, formatter="%04d", **extra):
    top = {"version": version, "references": references, "profileURL": UID(0),
           "dpi": 72.0, "numberOfColumns": 11, "sizeOfSamples": 1.0, "showNames": False,
           "numberOfRows": 0, "stripLineKind": 0, "importOnlyTheBest": False,
           "newNameFormatter": archive.add(formatter),
           "newNameCounters": counters if counters is not None
           else archive.array([archive.counter()])}
    top.update(extra)
    return top


def write(folder, name, plist, fmt=plistlib.FMT_BINARY):
    with open(os.path.join(folder, name), "wb") as out:
        out.write(plistlib.dumps(plist, fmt=fmt, sort_keys=False))


def write_bytes(folder, name, data):
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data)


def bplist(objects, top=0, offset_size=None, ref_size=1, count=None, table_offset=None):
    """Raw bplist00 from already encoded objects."""
    body = b"bplist00"
    offsets = []
    for obj in objects:
        offsets.append(len(body))
        body += obj
    table = len(body) if table_offset is None else table_offset
    size = offset_size or (1 if len(body) < 256 else 2)
    for off in offsets:
        body += off.to_bytes(size, "big")
    body += b"\0" * 6 + bytes([size, ref_size])
    body += struct.pack(">QQQ", len(objects) if count is None else count, top, table)
    return body


def main(folder):
    os.makedirs(folder, exist_ok=True)

    # A document whose references decode but whose counters name a foreign class.
    a = Archive()
    ref = a.record(order=1, name="Kept", refL=0.5, refA=0.5, refB=0.5)
    counters = a.array([a.add({"$class": a.cls("NSDate"), "NS.time": 1.0})])
    write(folder, "late-foreign-class.qormatch", a.finish(top_fields(a, a.array([ref]), counters)))

    # Counters holding 64-bit values at the edges.
    a = Archive()
    counters = a.array([a.counter(counter=-(2 ** 63), increment=0, reset=-1),
                        a.counter(counter=2 ** 63 - 1, increment=1, reset=0)])
    write(folder, "wide-counters.qormatch", a.finish(top_fields(a, a.array([]), counters,
                                                                 formatter="%d-%d")))

    # Profile location moved: the file lies next to the document, the name has a space.
    a = Archive()
    url = a.add({"$class": a.cls("NSURL"), "NS.base": UID(0),
                 "NS.relative": a.add("file:///Users/nobody/Profiles/My%20Printer.icc")})
    top = top_fields(a, a.array([]))
    top["profileURL"] = url
    write(folder, "moved-profile.qormatch", a.finish(top))

    # Version 1: the printed values of the chain are rebuilt on reading.
    a = Archive()
    imps = [a.record(version=1, order=1, refL=0.5, refA=0.5, refB=0.5, measuredL=L,
                     measuredA=0.5, measuredB=0.5, printedL=0.9, printedA=0.9, printedB=0.9)
            for L in (0.55, 0.48, 0.51)]
    ref = a.record(version=1, order=1, name="Chain", refL=0.5, refA=0.5, refB=0.5,
                   measuredL=0.51, measuredA=0.5, measuredB=0.5, improvements=a.array(imps))
    write(folder, "probe-version1.qormatch", a.finish(top_fields(a, a.array([ref]), version=1)))

    # Names whose bytes are no clean text: a high byte in an ASCII string, a lone surrogate.
    a = Archive()
    ref = a.record(order=1, name="QQQQQ", refL=0.5, refA=0.5, refB=0.5)
    data = plistlib.dumps(a.finish(top_fields(a, a.array([ref]))), fmt=plistlib.FMT_BINARY,
                          sort_keys=False)
    write_bytes(folder, "name-high-byte.qormatch", data.replace(b"QQQQQ", b"QQ\xe9QQ"))
    a = Archive()
    ref = a.record(order=1, name="Q\u00e9Q", refL=0.5, refA=0.5, refB=0.5)
    data = plistlib.dumps(a.finish(top_fields(a, a.array([ref]))), fmt=plistlib.FMT_BINARY,
                          sort_keys=False)
    assert b"\x00\xe9" in data
    write_bytes(folder, "name-lone-surrogate.qormatch", data.replace(b"\x00\xe9", b"\xd8\x3d"))

    # Three distinct spectra, and a record without spectrum keys.
    a = Archive()

    def spectrum(value):
        return a.array([a.add(value + i / 1000) for i in range(36)], "NSArray")

    with_spectra = a.record(order=1, refL=0.5, refA=0.5, refB=0.5, refSpectrum=spectrum(0.1),
                            measuredSpectrum=spectrum(0.2), printedSpectrum=spectrum(0.3))
    without = a.record(order=2, refL=0.5, refA=0.5, refB=0.5)
    write(folder, "spectra.qormatch", a.finish(top_fields(a, a.array([with_spectra, without]))))

    # A name formatter holding a NUL byte inside a conversion.
    a = Archive()
    write(folder, "formatter-nul.qormatch",
          a.finish(top_fields(a, a.array([]), formatter="N%5\x00d")))

    # Improvements nested in improvements (40 deep).
    a = Archive()
    inner = a.array([])
    for level in range(40):
        inner = a.array([a.record(order=level, refL=0.5, refA=0.5, refB=0.5, measuredL=0.5,
                                  measuredA=0.5, measuredB=0.5, improvements=inner)])
    write(folder, "nested-improvements.qormatch", a.finish(top_fields(a, inner)))

    # Shared arrays doubling at every level (2^30 visits when expanded).
    a = Archive()
    leaf = a.array([])
    node = leaf
    for level in range(30):
        rec = a.record(order=level, improvements=node)
        node = a.array([rec, rec])
    write(folder, "shared-doubling.qormatch", a.finish(top_fields(a, node)))

    # Field values of the wrong kind.
    a = Archive()
    ref = a.record(order="three", name=7, refL="half", refA=0.5, refB=0.5,
                   refSpectrum=[1, "x"])
    write(folder, "wrong-kinds.qormatch", a.finish(top_fields(a, a.array([ref]))))

    # Property-list level: a DAG of arrays, each referring twice to the next (2^30 paths).
    objs = []
    levels = 30
    for i in range(levels):
        objs.append(bytes([0xA2, i + 1, i + 1]))
    objs.append(bytes([0xA0]))
    write_bytes(folder, "plist-doubling.qormatch", bplist(objs))

    # Object count whose offset-table size wraps around 64 bits.
    objs = [bytes([0xA0])]
    write_bytes(folder, "count-wrap.qormatch",
                bplist(objs, offset_size=8, count=2 ** 61))

    # UTF-16 string whose byte length wraps around 64 bits.
    objs = [bytes([0x6F, 0x13]) + (2 ** 63 + 1).to_bytes(8, "big") + b"\0A"]
    write_bytes(folder, "utf16-wrap.qormatch", bplist(objs))

    # Array whose count times reference size wraps.
    objs = [bytes([0xAF, 0x13]) + (2 ** 63).to_bytes(8, "big") + b"\0\0", bytes([0x08])]
    write_bytes(folder, "array-wrap.qormatch", bplist(objs, ref_size=2))

    # Dictionary whose 2 × count × reference size wraps.
    objs = [bytes([0xDF, 0x13]) + (2 ** 62).to_bytes(8, "big") + b"\0\0", bytes([0x08])]
    write_bytes(folder, "dict-wrap.qormatch", bplist(objs, ref_size=2))

    # ASCII string claiming a length near 2^64.
    objs = [bytes([0x5F, 0x13]) + (2 ** 64 - 4).to_bytes(8, "big") + b"abc"]
    write_bytes(folder, "ascii-wrap.qormatch", bplist(objs))

    # Offset table that points into the trailer.
    objs = [bytes([0x08])]
    write_bytes(folder, "table-past-end.qormatch", bplist(objs, table_offset=2 ** 63))

    # Unpaired surrogates in a UTF-16 string as the top object.
    objs = [bytes([0x62]) + b"\xd8\x00\x00A"]
    write_bytes(folder, "lone-surrogate.qormatch", bplist(objs))

    # XML form with an external entity and an internal one.
    xml = (b'<?xml version="1.0" encoding="UTF-8"?>\n'
           b'<!DOCTYPE plist [<!ENTITY ext SYSTEM "file:///etc/passwd">'
           b'<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">'
           b'<!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;"><!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;">'
           b'<!ENTITY e "&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;"><!ENTITY f "&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;">'
           b'<!ENTITY g "&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;"><!ENTITY h "&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;">]>\n'
           b'<plist version="1.0"><dict><key>x</key><string>&ext;&h;</string></dict></plist>\n')
    write_bytes(folder, "xml-entities.qormatch", xml)


def describe(path):
    """Prints the first reference of a saved document, read by plistlib."""
    with open(path, "rb") as f:
        d = plistlib.load(f)
    o, t = d["$objects"], d["$top"]
    refs = o[o[t["references"].data]["NS.objects"][0].data]
    cls = o[refs["$class"].data]["$classname"]
    sys.stdout.buffer.write("|".join([o[refs["name"].data], repr(o[refs["refL"].data]), cls,
                                      str(t["version"])]).encode())


if __name__ == "__main__":
    if sys.argv[1] == "--describe":
        describe(sys.argv[2])
    else:
        main(sys.argv[1])
