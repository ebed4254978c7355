#!/usr/bin/env python3
"""Independent reader of dupebase.tdb, the duplicate base.

Layout: a 28-byte head ("Carvelink Dupe Database v01" + 0x1A), then sections appended one after
the other. A section: u16 size (22 + 4 x capacity), u32 next section offset (0 = last), u32 area
key, u16 total keys added to the area, u32 created, u32 closed (0 = open), u16 keys used, then
the 32-bit keys; all little-endian.

Usage:
  read_dupebase.py FILE [--chain OFFSET]...   dump every section, then each chain's keys
  read_dupebase.py --area-key FTNNAME RFCNAME
  read_dupebase.py --ftn-key FROM ZONE NET NODE POINT TO ZONE NET NODE POINT SUBJECT DATE
  read_dupebase.py --rfc-key MESSAGE-ID-LINE

Every inconsistency is printed as a line starting with "error"; the exit code is 1 then.
"""
import os
import struct
import sys
import zlib

HEAD = b"Carvelink Dupe Database v01\x1a"
SECTION_HEAD = struct.Struct("<HIIHIIH")  # 22 bytes


def crc_no_inversion(start, data):
    # zlib inverts before and after; undo both to get the plain table update.
    return (zlib.crc32(data, start ^ 0xFFFFFFFF) ^ 0xFFFFFFFF) & 0xFFFFFFFF


def pad(text, width):
    return os.fsencode(text)[:width].ljust(width, b" ")


def upper(text):
    return "".join(c.upper() if "a" <= c <= "z" else c for c in text)


def area_key(ftn, rfc):
    return crc_no_inversion(0, pad(upper(ftn), 60) + pad(upper(rfc), 60))


def ftn_key(args):
    fields = pad(args[0], 35) + b"".join(b"%05d" % int(a) for a in args[1:5])
    fields += pad(args[5], 35) + b"".join(b"%05d" % int(a) for a in args[6:10])
    fields += pad(args[10], 71) + pad(args[11], 19)
    return crc_no_inversion(0xFFFFFFFF, fields.ljust(255, b" "))


def rfc_key(line):
    return crc_no_inversion(0xFFFFFFFF, pad(line, 255))


def main(argv):
    if argv[:1] == ["--area-key"]:
        print("%08x" % area_key(argv[1], argv[2]))
        return 0
    if argv[:1] == ["--ftn-key"]:
        print("%08x" % ftn_key(argv[1:13]))
        return 0
    if argv[:1] == ["--rfc-key"]:
        print("%08x" % rfc_key(argv[1]))
        return 0

    data = open(argv[0], "rb").read()
    chains = [int(argv[i + 1]) for i, a in enumerate(argv) if a == "--chain"]
    errors = []
    if data[:28] != HEAD:
        print("error head")
        return 1
    print("head ok size=%d" % len(data))

    sections = {}
    pos = 28
    while pos < len(data):
        if pos + 22 > len(data):
            errors.append("error truncated section head at %d" % pos)
            break
        size, nxt, area, total, created, closed, used = SECTION_HEAD.unpack_from(data, pos)
        capacity = (size - 22) // 4
        if size < 26 or (size - 22) % 4 or capacity > 1024 or pos + size > len(data):
            errors.append("error bad section size %d at %d" % (size, pos))
            break
        if used > capacity:
            errors.append("error used %d above capacity %d at %d" % (used, capacity, pos))
        keys = list(struct.unpack_from("<%dI" % capacity, data, pos + 22))
        if any(keys[used:]):
            errors.append("error free slots not zero at %d" % pos)
        if nxt and not closed:
            errors.append("error section chained but not closed at %d" % pos)
        if nxt and used != capacity:
            errors.append("error section chained before it was full at %d" % pos)
        sections[pos] = (size, nxt, area, total, created, closed, used, keys[:used])
        print("section %d size=%d next=%d area=%08x total=%d created=%d closed=%d used=%d keys=%s"
              % (pos, size, nxt, area, total, created, closed, used,
                 ",".join("%08x" % k for k in keys[:used])))
        pos += size

    for first in chains:
        keys = []
        pos, area, seen, last_total = first, None, set(), 0
        while pos:
            if pos not in sections or pos in seen:
                errors.append("error chain %d reaches %d, no section start" % (first, pos))
                break
            seen.add(pos)
            size, nxt, sarea, total, _, _, used, skeys = sections[pos]
            if area is not None and sarea != area:
                errors.append("error chain %d changes area at %d" % (first, pos))
            area = sarea
            if total < last_total:
                errors.append("error chain %d total goes down at %d" % (first, pos))
            last_total = total
            keys += skeys
            pos = nxt
        print("chain %d keys=%d total=%d: %s" % (first, len(keys), last_total,
                                                   ",".join("%08x" % k for k in keys)))

    for e in errors:
        print(e)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
