#!/usr/bin/env python3
"""Python's email package as maker and judge of the gateway's own RFC messages.

Usage:
  own_rfc_peer.py make FILE LINES    writes a mail with Reply-To, Sender and From all different and
                                     LINES body lines "Line N"
  own_rfc_peer.py all FILE           as read, for every header in file order, with its raw value
                                     (folding undone)
  own_rfc_peer.py read FILE          parses FILE with policy.default and prints "defects N", then
                                     "NAME<TAB>value" for the headers of NAMES (address
                                     headers also "NAME-addresses<TAB>a,b"), then "body" and the
                                     decoded text
"""
import sys
from email import policy
from email.message import EmailMessage
from email.parser import BytesParser


def make(path, lines):
    m = EmailMessage(policy=policy.default)
    m["From"] = "Ada Bell <ada@example.com>"
    m["Sender"] = "Lists <lists@example.net>"
    m["Reply-To"] = "Replies <replies@example.org>"
    m["To"] = "nobody@gate.example"
    m["Subject"] = "Hello there"
    m["Message-ID"] = "<orig.1@example.com>"
    m["Date"] = "Sat, 26 Dec 2026 10:00:00 +0000"
    m.set_content("".join("Line %d\n" % (i + 1) for i in range(lines)))
    with open(path, "wb") as f:
        f.write(m.as_bytes(policy=policy.default.clone(linesep="\n")))


NAMES = ("From", "To", "Cc", "Subject", "Message-ID", "In-Reply-To", "References", "Organization",
         "Date", "Path", "Newsgroups", "Lines", "X-Note", "MIME-Version", "Content-Type",
         "Content-Transfer-Encoding")


def parse(path):
    with open(path, "rb") as f:
        return BytesParser(policy=policy.default).parse(f)


def show_headers(m, fields):
    """Prints "defects N" for the message and the headers of Fields, then each (name, value) of
    Fields with the addresses of an address header."""
    defects = list(m.defects)
    for name, _ in fields:
        defects += list(m[name].defects)
    print("defects", len(defects))
    for name, value in fields:
        print("%s\t%s" % (name, value))
        h = m[name]
        if hasattr(h, "addresses"):
            print("%s-addresses\t%s" % (name, ",".join(a.addr_spec for a in h.addresses)))


def read(path):
    m = parse(path)
    show_headers(m, [(name, str(m[name])) for name in NAMES if m[name] is not None])
    if m["Date"] is not None and m["Date"].datetime is None:
        print("bad date")
    print("body")
    sys.stdout.write(m.get_content())


def read_all(path):
    m = parse(path)
    show_headers(m, [(name, " ".join(raw.split())) for name, raw in m.raw_items()])
    print("body")
    sys.stdout.write(m.get_content())


if __name__ == "__main__":
    if sys.argv[1] == "all":
        read_all(sys.argv[2])
    elif sys.argv[1] == "make":
        make(sys.argv[2], int(sys.argv[3]))
    else:
        read(sys.argv[2])
