#!/usr/bin/python3
"""Reads what the receiving side of a UUCP test got, with python's email (policy.default).

  rmail DIR        each rmail call a capture script stored in DIR (N.args: one argument a line;
                   N.in: its standard input): "=== call", one "ARG " line per argument, the
                   From_ line of the input as "FROM_ " line, then the message
  articles FILE... each file one article: "=== article", then the article

A message is printed as its header fields as python reads them ("Name: value", one a line),
a line "--- body" and the text of its body.
"""
import email
import email.policy
import os
import sys


def message_text(data):
    msg = email.message_from_bytes(data, policy=email.policy.default)
    body = msg.get_body(preferencelist=("plain",))
    text = "".join(f"{k}: {v}\n" for k, v in msg.items())
    return text + "--- body\n" + (body.get_content() if body is not None else str(msg.get_payload()))


def rmail(directory):
    for f in sorted(os.listdir(directory)):
        if not f.endswith(".args"):
            continue
        with open(os.path.join(directory, f), "rb") as a:
            args = a.read().decode("latin-1").split("\n")[:-1]
        with open(os.path.join(directory, f[:-5] + ".in"), "rb") as i:
            first, _, rest = i.read().partition(b"\n")
        sys.stdout.write("=== call\n" + "".join(f"ARG {x}\n" for x in args) + "FROM_ " + first.decode("latin-1") +
                         "\n" + message_text(rest))
    return 0


def articles(files):
    for name in files:
        with open(name, "rb") as f:
            sys.stdout.write("=== article\n" + message_text(f.read()))
    return 0


def main(a):
    if len(a) >= 2 and a[0] == "rmail":
        return rmail(a[1])
    if a and a[0] == "articles":
        return articles(a[1:])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
