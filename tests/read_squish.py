#!/usr/bin/env python3
"""Independent reader of a Squish message base (BASE.sqd + BASE.sqi), from the published layout.

Usage: read_squish.py BASE
Walks the frame chain from the base header, checks it against the index and the header counts,
and prints one JSON document: {"header": {...}, "messages": [...], "free": [...]}.
Exits 1 with a reason on stderr when the base is inconsistent.
"""
import json
import struct
import sys

FRAME_ID = 0xAFAE4453


def fail(why):
    sys.stderr.write("read_squish: " + why + "\n")
    sys.exit(1)


def cstr(b):
    return b.split(b"\0", 1)[0].decode("latin-1")


def main():
    base = sys.argv[1]
    sqd = open(base + ".sqd", "rb").read()
    sqi = open(base + ".sqi", "rb").read()
    if len(sqd) < 256:
        fail("data file shorter than its header")
    (length, _res, num_msg, high_msg, skip_msg, high_water, uid) = struct.unpack_from("<HHIIIII", sqd, 0)
    base_name = cstr(sqd[24:104])
    (begin, last, free, last_free, end, max_msg, keep_days, sz_frame) = struct.unpack_from(
        "<IIIIIiHH", sqd, 104)
    header = dict(len=length, num_msg=num_msg, high_msg=high_msg, skip_msg=skip_msg,
                  high_water=high_water, uid=uid, base=base_name, begin_frame=begin,
                  last_frame=last, free_frame=free, last_free_frame=last_free, end_frame=end,
                  max_msg=max_msg, keep_days=keep_days, sz_frame_hdr=sz_frame)
    if length != 256 or sz_frame != 28:
        fail("bad header or frame header size")
    if end > len(sqd):
        fail("end of file beyond the data file")
    if len(sqi) % 12:
        fail("index size not a multiple of 12")
    index = [struct.unpack_from("<III", sqi, i) for i in range(0, len(sqi), 12)]
    while index and index[-1][0] == 0:
        index.pop()

    def frame(off):
        if off < 256 or off + 28 > len(sqd):
            fail("frame offset %d outside the file" % off)
        fid, nxt, prv, flen, mlen, clen, ftype = struct.unpack_from("<IIIIIIH", sqd, off)
        if fid != FRAME_ID:
            fail("bad frame id at %d" % off)
        if off + 28 + flen > end:
            fail("frame at %d runs past the end" % off)
        return nxt, prv, flen, mlen, clen, ftype

    messages = []
    seen = set()
    off, prev = begin, 0
    while off:
        if off in seen:
            fail("loop in the frame chain")
        seen.add(off)
        nxt, prv, flen, mlen, clen, ftype = frame(off)
        if prv != prev:
            fail("frame at %d has previous %d, expected %d" % (off, prv, prev))
        if ftype != 0:
            fail("free frame %d in the message chain" % off)
        if mlen < 238 + clen or mlen > flen:
            fail("frame at %d: bad lengths" % off)
        h = off + 28
        attr, = struct.unpack_from("<I", sqd, h)
        frm, to, subj = cstr(sqd[h + 4:h + 40]), cstr(sqd[h + 40:h + 76]), cstr(sqd[h + 76:h + 148])
        orig = struct.unpack_from("<HHHH", sqd, h + 148)
        dest = struct.unpack_from("<HHHH", sqd, h + 156)
        wdate, wtime, adate, atime, utc = struct.unpack_from("<HHHHh", sqd, h + 164)
        reply_to, = struct.unpack_from("<I", sqd, h + 174)
        replies = list(struct.unpack_from("<9I", sqd, h + 178))
        umsgid_hdr, = struct.unpack_from("<I", sqd, h + 214)
        fts = cstr(sqd[h + 218:h + 238])
        ctrl = sqd[h + 238:h + 238 + clen]
        text = sqd[h + 238 + clen:h + mlen]
        if ctrl and not ctrl.endswith(b"\0"):
            fail("control information of frame %d without its NUL" % off)
        messages.append(dict(offset=off, attr=attr, from_name=frm, to_name=to, subject=subj,
                             orig=list(orig), dest=list(dest), written=[wdate, wtime],
                             arrived=[adate, atime], utc_ofs=utc, reply_to=reply_to,
                             replies=replies, umsgid_field=umsgid_hdr,
                             fts_date=fts, ctrl=ctrl.split(b"\0", 1)[0].decode("latin-1"),
                             text=text.split(b"\0", 1)[0].decode("latin-1")))
        prev, off = off, nxt
    if prev != last:
        fail("last frame %d, chain ends at %d" % (last, prev))
    if len(messages) != num_msg:
        fail("header counts %d messages, chain has %d" % (num_msg, len(messages)))
    if len(index) != len(messages):
        fail("index has %d entries, chain %d messages" % (len(index), len(messages)))
    last_uid = 0
    for (ioff, iuid, ihash), m in zip(index, messages):
        if ioff != m["offset"]:
            fail("index entry for %d points at %d" % (m["offset"], ioff))
        if iuid <= last_uid or iuid >= uid:
            fail("UMSGID %d out of order" % iuid)
        last_uid = iuid
        m["umsgid"] = iuid
        m["hash"] = ihash
    free_frames = []
    off, prev = free, 0
    while off:
        if off in seen:
            fail("free frame %d is also a message or loops" % off)
        seen.add(off)
        nxt, prv, flen, mlen, clen, ftype = frame(off)
        if ftype != 1 or prv != prev:
            fail("bad free chain at %d" % off)
        free_frames.append(off)
        prev, off = off, nxt
    if prev != last_free:
        fail("last free frame %d, free chain ends at %d" % (last_free, prev))
    json.dump(dict(header=header, messages=messages, free=free_frames), sys.stdout)


if __name__ == "__main__":
    main()
