#!/usr/bin/python3
"""Independent reader of a tunnel e-mail: the uuencoded file in the body of a message.

Usage: read_tunnel_mail.py MESSAGE OUT
Parses MESSAGE with python's email package, decodes the first "begin" block of its text body and
writes the file's bytes to OUT; prints the name the begin line gives. Exit status 1 (with a line
on standard error) when there is no complete block.
"""
import binascii
import email
import email.policy
import sys


def main():
    with open(sys.argv[1], "rb") as f:
        msg = email.message_from_binary_file(f, policy=email.policy.default)
    body = msg.get_body(preferencelist=("plain",))
    text = body.get_content() if body is not None else msg.get_payload()
    lines = text.replace("\r\n", "\n").split("\n")
    data = bytearray()
    name = None
    for line in lines:
        if name is None:
            if line.startswith("begin "):
                name = line.split(" ", 2)[2]
            continue
        if line == "end":
            with open(sys.argv[2], "wb") as out:
                out.write(data)
            print(name)
            return
        if line in ("", "`"):
            continue
        data += binascii.a2b_uu(line)
    print("no complete uuencoded block", file=sys.stderr)
    sys.exit(1)


if __name__ == "__main__":
    main()
