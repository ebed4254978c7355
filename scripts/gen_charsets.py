#!/usr/bin/env python3
"""Writes data/charsets.tdb, the character set file the gateway ships with.

The tables come from Python's own codecs, not from our C++ code, so that a test can
compare the gateway's translation with Python's over every byte.

Every set maps its codes 128..255 into one shared intermediate code space (MAP-IN) and
back out of it (MAP-OUT).  Intermediate codes below 128 are ASCII; 128..255 stand for
U+0080..U+00FF; every other character that some set holds gets a code from 256 on, in
code-point order.  The space ends at 620.

The MIME set UTF-8 has no MAP lines: the gateway reads and writes it as UTF-8 through the
Unicode value of each intermediate code, which this script also writes for the code
(internet/intermediate_unicode.inc).

Usage: gen_charsets.py [OUTPUT [TABLE]]
       (without arguments: data/charsets.tdb and internet/intermediate_unicode.inc beside this
       script's folder; with OUTPUT alone no table is written)
"""

import os
import sys

# (kind, name in the file, Python codec).  FTN names are those written in CHRS kludges,
# MIME names those of Content-Type headers.
SETS = [
    ("FTN", "CP437", "cp437"),
    ("FTN", "IBMPC", "cp437"),
    ("FTN", "CP850", "cp850"),
    ("FTN", "CP852", "cp852"),
    ("FTN", "CP865", "cp865"),
    ("FTN", "CP866", "cp866"),
    ("FTN", "LATIN-1", "latin_1"),
    ("FTN", "KOI8-R", "koi8_r"),
    ("MIME", "US-ASCII", "ascii"),
    ("MIME", "ISO-8859-1", "latin_1"),
    ("MIME", "ISO-8859-2", "iso8859_2"),
    ("MIME", "ISO-8859-5", "iso8859_5"),
    ("MIME", "ISO-8859-15", "iso8859_15"),
    ("MIME", "KOI8-R", "koi8_r"),
    ("MIME", "WINDOWS-1250", "cp1250"),
    ("MIME", "WINDOWS-1251", "cp1251"),
    ("MIME", "WINDOWS-1252", "cp1252"),
    ("MIME", "IBM437", "cp437"),
    ("MIME", "IBM850", "cp850"),
    ("MIME", "IBM852", "cp852"),
    ("MIME", "IBM865", "cp865"),
    ("MIME", "IBM866", "cp866"),
    ("MIME", "UTF-8", None),
]

DEFAULTS = [
    ("FTN-IN", "CP437"),
    ("FTN-OUT", "CP437"),
    ("MIME-IN", "ISO-8859-1"),
    ("MIME-OUT", "UTF-8"),
]

LAST_CODE = 620


def decode_byte(codec, b):
    """The character of byte b in the codec, or None where the codec defines none."""
    try:
        return bytes([b]).decode(codec)
    except UnicodeDecodeError:
        return None


def encode_char(codec, ch):
    """The single byte of ch in the codec, or None where it cannot be written."""
    try:
        out = ch.encode(codec)
    except UnicodeEncodeError:
        return None
    return out[0] if len(out) == 1 else None


def intermediate_codes():
    """Character -> intermediate code for every non-ASCII character of every set."""
    chars = set()
    for _, _, codec in SETS:
        if codec is None:
            continue
        for b in range(128, 256):
            ch = decode_byte(codec, b)
            if ch is not None and ord(ch) >= 128:
                chars.add(ch)
    codes = {}
    for ch in chars:
        if ord(ch) < 256:
            codes[ch] = ord(ch)
    nxt = 256
    for ch in sorted(c for c in chars if ord(c) >= 256):
        codes[ch] = nxt
        nxt += 1
    if nxt - 1 > LAST_CODE:
        sys.exit("too many characters for the intermediate code space (%d)" % (nxt - 1))
    return codes


def code_of(ch, codes):
    return ord(ch) if ord(ch) < 128 else codes[ch]


def set_lines(kind, name, codec, codes):
    if codec is None:
        return ["%s-SET %s" % (kind, name), "; read and written as UTF-8 by the gateway", "SET-END"]
    lines = ["%s-SET %s" % (kind, name), "; Python codec %s" % codec]
    for b in range(128, 256):
        ch = decode_byte(codec, b)
        if ch is None:
            continue
        lines.append("MAP-IN %d %d" % (b, code_of(ch, codes)))
    for ch, code in sorted(codes.items(), key=lambda kv: kv[1]):
        b = encode_char(codec, ch)
        if b is not None:
            lines.append("MAP-OUT %d %d" % (code, b))
    lines.append("SET-END")
    return lines


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "data", "charsets.tdb")
    codes = intermediate_codes()
    lines = [
        "; charsets.tdb: the character sets of the gateway",
        "; Written by scripts/gen_charsets.py from Python's codecs; edit by hand as needed.",
        ";",
        "; FTN-SET / MIME-SET name ... SET-END      one set",
        "; MAP-IN a b     this set's code a (128..255) is intermediate code b (32..620)",
        "; MAP-OUT a b    intermediate code a (128..620) is this set's code b (1..255)",
        "; Intermediate codes 128..255 are U+0080..U+00FF; codes from 256 on are listed below.",
    ]
    for ch, code in sorted(codes.items(), key=lambda kv: kv[1]):
        if code >= 256:
            lines.append(";   %d U+%04X" % (code, ord(ch)))
    lines.append("")
    for kw, name in DEFAULTS:
        lines.append("%-9s%s" % (kw, name))
    for kind, name, codec in SETS:
        lines.append("")
        lines.extend(set_lines(kind, name, codec, codes))
    with open(out, "w", encoding="ascii") as f:
        f.write("\n".join(lines) + "\n")
    if len(sys.argv) > 2:
        table = sys.argv[2]
    elif len(sys.argv) > 1:
        return
    else:
        table = os.path.join(here, "..", "internet", "intermediate_unicode.inc")
    high = sorted((code, ord(ch)) for ch, code in codes.items() if code >= 256)
    rows = ["// Written by scripts/gen_charsets.py: the Unicode value of each intermediate code from 256 on.",
            "// Codes below 256 are the Unicode values themselves.",
            "inline constexpr uint16_t kFirstTabledIntermediate = 256;",
            "inline constexpr uint16_t kIntermediateUnicode[] = {"]
    for i in range(0, len(high), 8):
        rows.append("    " + " ".join("0x%04X," % u for _, u in high[i:i + 8]))
    rows.append("};")
    with open(table, "w", encoding="ascii") as f:
        f.write("\n".join(rows) + "\n")


if __name__ == "__main__":
    main()
