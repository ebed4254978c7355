#!/usr/bin/env python3
"""Independent reader of RH2 help files (CRVLINK.HLP).

Layout: 17 bytes of head (not read by the viewer), the signature "RH2", a u32 program identifier,
then the topic index of (u32 topic identifier, u32 file offset) pairs ended by an identifier of 0
(the topic of screen 0 is filed as screen FFFD, since 0 ends the index),
then the topic texts, each ended by a NUL byte; all little-endian. A text is CP437 with CR line
ends and mark-up: byte 255 and a code (1 normal, 2 title, 3 highlight, 4 + 8 hex digits link,
6 + 8 hex digits anchor, 5 and 7 search hits).

Usage: read_helpfile.py FILE
Prints "head <repr>", "signature <text>", "id <hex>", one "topic <hex> at <offset>" per index entry,
then for each topic its lines as "line <hex>: <text>" with the mark-up written as <normal>,
<title>, <hi>, <link HEX>, <anchor HEX>. Every inconsistency is a line starting with "error"; the
exit code is 1 then.
"""
import struct
import sys

CODES = {1: "<normal>", 2: "<title>", 3: "<hi>", 5: "<hit>", 7: "</hit>"}


def render(text, errors, topic):
    out, i = [], 0
    while i < len(text):
        b = text[i]
        if b == 255:
            if i + 1 >= len(text):
                errors.append("error topic %08X: mark-up byte at the end" % topic)
                break
            code = text[i + 1]
            if code in (4, 6):
                digits = text[i + 2:i + 10].decode("ascii", "replace")
                if len(digits) != 8 or any(c not in "0123456789ABCDEF" for c in digits):
                    errors.append("error topic %08X: bad digits %r" % (topic, digits))
                out.append("<%s %s>" % ("link" if code == 4 else "anchor", digits))
                i += 10
                continue
            if code not in CODES:
                errors.append("error topic %08X: unknown code %d" % (topic, code))
            out.append(CODES.get(code, "<?>"))
            i += 2
            continue
        out.append(bytes([b]).decode("cp437"))
        i += 1
    return "".join(out)


def main():
    sys.stdout.reconfigure(encoding="utf-8")
    data = open(sys.argv[1], "rb").read()
    errors = []
    if len(data) < 24:
        print("error file of %d bytes" % len(data))
        return 1
    print("head %r" % data[:17].decode("cp437"))
    print("signature %s" % data[17:20].decode("cp437"))
    print("id %08X" % struct.unpack_from("<I", data, 20)[0])
    index, at = [], 24
    while True:
        if at + 8 > len(data):
            errors.append("error index without end")
            break
        tid, off = struct.unpack_from("<II", data, at)
        at += 8
        if tid == 0:
            break
        if tid & 0xFFFF:
            errors.append("error index entry %08X with a low word" % tid)
        index.append((tid, off))
        print("topic %08X at %d" % (tid, off))
    expected = at
    for tid, off in index:
        if off != expected:
            errors.append("error topic %08X at %d, expected %d" % (tid, off, expected))
        end = data.find(b"\0", off)
        if end < 0:
            errors.append("error topic %08X without NUL" % tid)
            end = len(data)
        text = data[off:end]
        expected = end + 1
        lines = text.split(b"\r")
        if lines and lines[-1] == b"":
            lines.pop()
        else:
            errors.append("error topic %08X: last line without CR" % tid)
        for line in lines:
            print("line %08X: %s" % (tid, render(line, errors, tid)))
    if expected != len(data):
        errors.append("error %d bytes after the last topic" % (len(data) - expected))
    for e in errors:
        print(e)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
