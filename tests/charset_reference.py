#!/usr/bin/env python3
"""Prints how Python's codecs carry the bytes 128..255 from one character set to another.

Usage: charset_reference.py SOURCE_CODEC TARGET_CODEC
Prints 128 decimal byte values on one line: byte b of the source, decoded and encoded into the
target, or 63 ("?") where the source defines no character or the target cannot write it.
"""
import sys


def carry(b, source, target):
    try:
        out = bytes([b]).decode(source).encode(target)
    except (UnicodeDecodeError, UnicodeEncodeError):
        return ord("?")
    return out[0] if len(out) == 1 else ord("?")


def main():
    source, target = sys.argv[1], sys.argv[2]
    print(" ".join(str(carry(b, source, target)) for b in range(128, 256)))


if __name__ == "__main__":
    main()
