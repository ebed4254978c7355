#!/usr/bin/env python3
"""Independent reader of a JAM message base (BASE.jhr, .jdt, .jdx, .jlr), from the published layout.

Usage: read_jam.py [--list] BASE
Walks the headers of .jhr, checks them against the index, the base header's active count and base
message number and the texts of .jdt, and prints one JSON document:
{"header": {...}, "messages": [...], "lastread": [...]}.
With --list it prints plain lines instead: "base ACTIVE BASENUM", then "msg NUM DELETED PROCESSED
MSGID" for every header in file order, then "lastread LAST HIGH" for every last-read record.
Exits 1 with a reason on stderr when the base is inconsistent.
"""
import json
import struct
import sys
import zlib

EMPTY = 0xFFFFFFFF
DELETED = 0x80000000


def fail(why):
    sys.stderr.write("read_jam: " + why + "\n")
    sys.exit(1)


def jam_crc(text):
    return zlib.crc32(text.lower()) ^ 0xFFFFFFFF


def main():
    listing = sys.argv[1] == "--list"
    base = sys.argv[-1]
    jhr = open(base + ".jhr", "rb").read()
    jdt = open(base + ".jdt", "rb").read()
    jdx = open(base + ".jdx", "rb").read()
    try:
        jlr = open(base + ".jlr", "rb").read()
    except FileNotFoundError:
        fail("no last-read file")
    if len(jhr) < 1024 or jhr[0:4] != b"JAM\0":
        fail("bad base header")
    (created, mod_counter, active, password_crc, base_num) = struct.unpack_from("<IIIII", jhr, 4)
    header = dict(created=created, mod_counter=mod_counter, active=active, base_num=base_num)
    if len(jdx) % 8 != 0:
        fail("index size not a multiple of 8")
    messages = []
    by_offset = {}
    pos = 1024
    while pos < len(jhr):
        if len(jhr) - pos < 76 or jhr[pos:pos + 4] != b"JAM\0":
            fail("no header signature at %d" % pos)
        (rev, _res, sub_len, times_read, msgid_crc, reply_crc, reply_to, reply_1st, reply_next,
         d_written, d_received, d_processed, num, attr, attr2, txt_off, txt_len, pw_crc, cost) = \
            struct.unpack_from("<HHIIIIIIIIIIIIIIIII", jhr, pos + 4)
        end = pos + 76 + sub_len
        if end > len(jhr):
            fail("subfields of header at %d run past the file" % pos)
        fields = {}
        p = pos + 76
        while p < end:
            if end - p < 8:
                fail("short subfield in header at %d" % pos)
            (fid, _lo, dlen) = struct.unpack_from("<HHI", jhr, p)
            if p + 8 + dlen > end:
                fail("subfield runs past the header at %d" % pos)
            data = jhr[p + 8:p + 8 + dlen]
            if fid in (2, 3, 4, 5, 6) and fid not in fields:
                fields[fid] = data
            elif fid == 2000:
                fields.setdefault("kludges", []).append(data.decode("latin-1"))
            p += 8 + dlen
        if txt_off + txt_len > len(jdt):
            fail("text of message %d past the end of .jdt" % num)
        msg = dict(offset=pos, num=num, attr=attr, deleted=bool(attr & DELETED), processed=d_processed,
                   written=d_written,
                   sender=fields.get(2, b"").decode("latin-1"), receiver=fields.get(3, b"").decode("latin-1"),
                   msgid=fields.get(4, b"").decode("latin-1"), subject=fields.get(6, b"").decode("latin-1"),
                   kludges=fields.get("kludges", []),
                   text=jdt[txt_off:txt_off + txt_len].decode("latin-1"), indexed=False)
        by_offset[pos] = msg
        messages.append(msg)
        pos = end
    live = [m for m in messages if not m["deleted"]]
    if active != len(live):
        fail("active count %d, %d messages not deleted" % (active, len(live)))
    for i in range(len(jdx) // 8):
        (crc, off) = struct.unpack_from("<II", jdx, i * 8)
        if off == EMPTY:
            continue
        m = by_offset.get(off)
        if m is None:
            fail("index entry %d points at %d, no header there" % (i, off))
        if m["num"] != base_num + i:
            fail("index entry %d holds message %d, base number %d" % (i, m["num"], base_num))
        if crc != jam_crc(m["receiver"].rstrip(" ").encode("latin-1")):
            fail("index entry %d: receiver CRC %08x" % (i, crc))
        if m["indexed"]:
            fail("message %d indexed twice" % m["num"])
        m["indexed"] = True
    for m in live:
        if not m["indexed"]:
            fail("message %d has no index entry" % m["num"])
    if len(jlr) % 16 != 0:
        fail("last-read file size not a multiple of 16")
    lastread = []
    for i in range(len(jlr) // 16):
        (user_crc, user_id, last, high) = struct.unpack_from("<IIII", jlr, i * 16)
        lastread.append(dict(user_crc=user_crc, user_id=user_id, last_read=last, high_read=high))
    if listing:
        print("base %d %d" % (active, base_num))
        for m in messages:
            print("msg %d %d %d %s" % (m["num"], m["deleted"], m["processed"], m["msgid"]))
        for r in lastread:
            print("lastread %d %d" % (r["last_read"], r["high_read"]))
        return
    json.dump(dict(header=header, messages=messages, lastread=lastread), sys.stdout)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
