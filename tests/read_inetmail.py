#!/usr/bin/python3
"""Independent reader of an INET.MAIL queue directory.

For every published job (NNNNNNNN.QUE with its NNNNNNNN.MSG) prints one line:
name TAB time TAB number TAB domain TAB sender TAB recipients (comma) TAB From TAB Subject
A job that does not follow the q5 layout, or whose message python cannot parse, ends the run
with exit status 1 and a line on standard error.
"""
import email
import email.policy
import os
import re
import sys


def fail(text):
    print(text, file=sys.stderr)
    sys.exit(1)


def main():
    queue = sys.argv[1]
    for name in sorted(os.listdir(queue)):
        if not name.endswith(".QUE"):
            continue
        stem = name[:-4]
        if not re.fullmatch(r"[0-9]{8}", stem):
            fail("bad job name " + name)
        with open(os.path.join(queue, name), "rb") as f:
            data = f.read()
        if not data.endswith(b"\r\n"):
            fail(name + ": not ended by CR LF")
        lines = data[:-2].split(b"\r\n")
        if len(lines) < 8 or lines[0] != b"q5" or lines[1] != b"0" or lines[3] != b"0":
            fail(name + ": not a q5 queue file")
        if not lines[2].isdigit() or not lines[4].isdigit():
            fail(name + ": time fields are not numbers")
        recipients = [r.decode("latin-1") for r in lines[7:]]
        if any(r != r.lstrip() or not r for r in recipients):
            fail(name + ": blank recipient line")
        msg_path = os.path.join(queue, stem + ".MSG")
        if not os.path.exists(msg_path):
            fail(name + ": no message file")
        with open(msg_path, "rb") as f:
            raw = f.read()
        msg = email.message_from_bytes(raw, policy=email.policy.default)
        if msg.defects:
            fail(name + ": message defects " + repr(msg.defects))
        print("\t".join([stem, lines[2].decode(), lines[4].decode(), lines[5].decode("latin-1"),
                         lines[6].decode("latin-1"), ",".join(recipients), str(msg["From"]),
                         str(msg["Subject"])]))


main()
