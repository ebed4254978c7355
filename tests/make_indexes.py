#!/usr/bin/env python3
"""Independent writer of the two indexes the maintenance utility builds, for feeding the readers.

bbsusers.tdb: no head; per user 8 bytes, u32 user id and u32 name key, little-endian. The name
key is the plain CRC-32 table update (no inversion) with start 0x949325 over the byte 100 and the
first 99 characters of the name, a..z upper-cased, blank-padded to 100.

nodelist.tdb: per nodelist file a 16-byte head (12-character blank-padded name, i32 length of the
rest of the block), then zone records (u16 zone, u16 length of its net records), each followed by
net records (u16 net, u8 count8, u8 count16, count8 one-byte nodes, count16 two-byte nodes); at most
255 nodes in each list of a record, more go into further records of the same net.

Usage:
  make_indexes.py hash NAME
  make_indexes.py bbsusers OUT COUNT             users "User 1" .. "User COUNT", ids 1..COUNT
  make_indexes.py bbsusers OUT --names NAME...   the names, ids 0
  make_indexes.py nodelist OUT SPEC              SPEC: JSON [{"name":..,"zones":[{"zone":z,
                                                 "nets":[{"net":n,"nodes":[...]}]}]}]
"""
import json
import os
import struct
import sys
import zlib


def name_hash(name):
    raw = bytes(b - 32 if 97 <= b <= 122 else b for b in os.fsencode(name))
    raw = raw[:100].ljust(100, b" ")
    data = b"\x64" + raw[:99]
    return (zlib.crc32(data, 0x949325 ^ 0xFFFFFFFF) ^ 0xFFFFFFFF) & 0xFFFFFFFF


def net_records(net, nodes):
    small = [n for n in nodes if n < 256]
    large = [n for n in nodes if n >= 256]
    out = b""
    while True:
        s, small = small[:255], small[255:]
        l, large = large[:255], large[255:]
        out += struct.pack("<HBB", net, len(s), len(l)) + bytes(s) + b"".join(struct.pack("<H", n) for n in l)
        if not small and not large:
            return out


def nodelist(spec):
    out = b""
    for block in spec:
        body = b""
        for zone in block["zones"]:
            nets = b"".join(net_records(n["net"], n["nodes"]) for n in zone["nets"])
            body += struct.pack("<HH", zone["zone"], len(nets)) + nets
        name = os.fsencode(block["name"])[:12].ljust(12, b" ")
        out += name + struct.pack("<i", len(body)) + body
    return out


def main(argv):
    if argv[0] == "hash":
        print("%08x" % name_hash(argv[1]))
    elif argv[0] == "bbsusers":
        if argv[2] == "--names":
            records = [(0, n) for n in argv[3:]]
        else:
            records = [(i, "User %d" % i) for i in range(1, int(argv[2]) + 1)]
        with open(argv[1], "wb") as f:
            f.write(b"".join(struct.pack("<II", i, name_hash(n)) for i, n in records))
    elif argv[0] == "nodelist":
        with open(argv[1], "wb") as f:
            f.write(nodelist(json.loads(argv[2])))
    else:
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
