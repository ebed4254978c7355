#!/usr/bin/python3
"""Independent reader of an SMTP-Out directory.

For every published job (N.WRK with its N.TXT) prints one line:
name TAB host TAB sender TAB recipients (comma) TAB To TAB Cc TAB From TAB Subject TAB body
with the body's lines joined by "|". The envelope is the host line, the sender line and one line
per recipient, each ended by CR LF. A job that breaks this layout, or whose text python cannot
parse, ends the run with exit status 1 and a line on standard error.
"""
import email
import email.policy
import os
import sys


def fail(text):
    print(text, file=sys.stderr)
    sys.exit(1)


def main():
    out = sys.argv[1]
    for name in sorted(os.listdir(out)):
        if not name.endswith(".WRK"):
            continue
        stem = name[:-4]
        with open(os.path.join(out, name), "rb") as f:
            envelope = f.read()
        if not envelope.endswith(b"\r\n"):
            fail(name + ": envelope not ended by CR LF")
        lines = envelope[:-2].split(b"\r\n")
        if len(lines) < 3:
            fail(name + ": envelope without recipients")
        text_path = os.path.join(out, stem + ".TXT")
        if not os.path.exists(text_path):
            fail(name + ": no text file")
        with open(text_path, "rb") as f:
            raw = f.read()
        if b"\n" in raw.replace(b"\r\n", b""):
            fail(stem + ".TXT: a line not ended by CR LF")
        msg = email.message_from_bytes(raw, policy=email.policy.default)
        if msg.defects:
            fail(stem + ".TXT: " + repr(msg.defects))
        body = msg.get_body(preferencelist=("plain",))
        content = body.get_content() if body is not None else msg.get_payload()
        fields = [stem, lines[0].decode("latin-1"), lines[1].decode("latin-1"),
                  ",".join(x.decode("latin-1") for x in lines[2:]),
                  str(msg.get("To", "")), str(msg.get("Cc", "")), str(msg.get("From", "")),
                  str(msg.get("Subject", "")),
                  "|".join(content.replace("\r\n", "\n").rstrip("\n").split("\n"))]
        print("\t".join(fields))


if __name__ == "__main__":
    main()
