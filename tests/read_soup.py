#!/usr/bin/python3
"""Independent reader of a SOUP reply packet (a directory with REPLIES and its message files).

For every REPLIES line (name TAB kind TAB type) the message file name.MSG is split by its 4-byte
lengths (most significant byte first) into messages, each parsed by python's email. Prints one
line per message:
name TAB kind TAB type TAB From TAB To TAB Subject TAB Newsgroups TAB envelope (comma, or "-")
where the envelope is name.ENV's lines when the file exists. A REPLIES line or a message file that
does not follow the layout, or a message python cannot parse, ends the run with exit status 1 and
a line on standard error.
"""
import email
import email.policy
import os
import re
import struct
import sys


def fail(text):
    print(text, file=sys.stderr)
    sys.exit(1)


def split_messages(name, data):
    messages = []
    pos = 0
    while pos < len(data):
        if len(data) - pos < 4:
            fail(name + ": a length cut short at offset " + str(pos))
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        pos += 4
        if length > len(data) - pos:
            fail(name + ": message of " + str(length) + " bytes runs past the end")
        messages.append(data[pos:pos + length])
        pos += length
    return messages


def main():
    packet = sys.argv[1]
    with open(os.path.join(packet, "REPLIES"), "rb") as f:
        replies = f.read()
    if replies and not replies.endswith(b"\n"):
        fail("REPLIES: last line not ended")
    for line in replies.split(b"\n")[:-1]:
        fields = line.decode("latin-1").split("\t")
        if len(fields) != 3 or not re.fullmatch(r"[0-9]{8}", fields[0]):
            fail("REPLIES: bad line " + repr(line))
        name, kind, kind_type = fields
        if (kind, kind_type) not in (("mail", "bn"), ("news", "Bn")):
            fail("REPLIES: bad kind " + repr(line))
        with open(os.path.join(packet, name + ".MSG"), "rb") as f:
            data = f.read()
        envelope = "-"
        env_path = os.path.join(packet, name + ".ENV")
        if os.path.exists(env_path):
            with open(env_path, "rb") as f:
                env = f.read()
            if not env.endswith(b"\r\n"):
                fail(name + ".ENV: not ended by CR LF")
            envelope = ",".join(r.decode("latin-1") for r in env[:-2].split(b"\r\n"))
        messages = split_messages(name, data)
        if not messages:
            fail(name + ": no message")
        for raw in messages:
            if b"\r" in raw:
                fail(name + ": a line ended by CR LF")
            msg = email.message_from_bytes(raw, policy=email.policy.default)
            if msg.defects:
                fail(name + ": message defects " + repr(msg.defects))
            print("\t".join([name, kind, kind_type, str(msg["From"]), str(msg["To"]), str(msg["Subject"]),
                             str(msg["Newsgroups"]), envelope]))


main()
