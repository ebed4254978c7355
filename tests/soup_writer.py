"""Writes a SOUP packet from the published format, independent of the gateway's reader.

Usage: soup_writer.py DIR. AREAS lists: news in binary (Bn) and rnews (un) form, e-mail in
binary (bn) and mailbox (mn) form, an entry with an encoding no reader handles, and one with a
fourth field. Each message file is PREFIX.MSG.
"""
import struct
import sys
from email.message import EmailMessage


def article(n, group):
    m = EmailMessage()
    m["Path"] = "soup.example!not-for-mail"
    m["From"] = f"poster{n}@soup.example"
    m["Newsgroups"] = group
    m["Subject"] = f"article {n}"
    m["Message-ID"] = f"<art{n}@soup.example>"
    m.set_content(f"news body {n}\n")
    return m.as_bytes()


def mail(n, to):
    m = EmailMessage()
    m["From"] = f"sender{n}@soup.example"
    m["To"] = to
    m["Subject"] = f"mail {n}"
    m["Message-ID"] = f"<mail{n}@soup.example>"
    m.set_content(f"mail body {n}\n")
    return m.as_bytes()


def binary(msgs):
    return b"".join(struct.pack(">I", len(m)) + m for m in msgs)


def main():
    d = sys.argv[1].rstrip("/") + "/"
    files = {
        "0000001": binary([article(1, "soup.test"), article(2, "soup.test")]),
        "0000002": b"".join(b"#! rnews %d\n" % len(a) + a for a in [article(3, "soup.test")]),
        "0000003": binary([mail(4, "ann@gate.example")]),
        "0000004": b"".join(b"From sender@soup.example Sat Dec 26 10:00:00 2026\n" + mail(n, "bob@gate.example")
                            for n in (5, 6)),
        "0000005": binary([article(7, "soup.test")]),
        "0000006": binary([article(8, "soup.test")]),
    }
    for prefix, data in files.items():
        with open(d + prefix + ".MSG", "wb") as f:
            f.write(data)
    with open(d + "AREAS", "wb") as f:
        f.write(b"0000001\tsoup.test\tBn\n"
                b"0000002\tsoup.test\tun\n"
                b"0000003\tEmail\tbn\n"
                b"0000004\tEmail\tmn\n"
                b"0000005\tsoup.test\tBc\n"
                b"0000006\tsoup.test\tBn\tfourth field\n")


main()
