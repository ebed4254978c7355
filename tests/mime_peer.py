#!/usr/bin/env python3
"""Python's email package as the judge of the MIME bodies we write and the maker of what we read.

  mime_peer.py judge DIR N...   DIR/N.eml is our message, DIR/N.ftn the FTN body (CR line ends) and
                                DIR/N.arg "CODEC EXACT SUBJECT-HEX"; prints "ok N" or "bad N: why"
  mime_peer.py parts FILE CODEC the top-level parts of a message: "text<TAB>HEX" (the text as CODEC
                                bytes, "?" where it has none) or "file<TAB>NAME<TAB>HEX"
"""
import sys
from email import policy
from email.parser import BytesParser


def judge(d, names):
    for n in names:
        raw = open("%s/%s.eml" % (d, n), "rb").read()
        ftn = open("%s/%s.ftn" % (d, n), "rb").read()
        codec, exact, subj = open("%s/%s.arg" % (d, n)).read().split()
        want = ftn.decode(codec).replace("\r", "\n")
        want_subject = bytes.fromhex(subj).decode(codec)
        m = BytesParser(policy=policy.default).parsebytes(raw)
        why = []
        defects = list(m.defects)
        for k in m.keys():
            defects += list(m[k].defects)
        if defects:
            why.append("defects %r" % defects)
        body = m.get_content()
        if exact == "1":
            if body.rstrip("\n") != want.rstrip("\n"):
                why.append("body %r != %r" % (body[:300], want[:300]))
        elif "".join(body.split()) != "".join(want.split()):
            why.append("text of the body differs: %r" % body[:300])
        if str(m["Subject"]) != want_subject:
            why.append("subject %r != %r" % (str(m["Subject"]), want_subject))
        cte = m.get("Content-Transfer-Encoding", "")
        body_raw = raw.split(b"\n\n", 1)[1]
        if cte.lower() == "quoted-printable":
            for line in body_raw.split(b"\n"):
                if len(line) > 76:
                    why.append("qp line of %d: %r" % (len(line), line))
        if any(b > 127 for b in raw) and cte.lower() != "8bit":
            why.append("8-bit bytes without 8bit transfer encoding")
        print("ok %s" % n if not why else "bad %s: %s" % (n, "; ".join(why)))


def parts(path, codec):
    m = BytesParser(policy=policy.default).parsebytes(open(path, "rb").read())
    leaves = m.get_payload() if m.is_multipart() else [m]
    for p in leaves:
        if p.get_content_maintype() == "text" and not p.get_filename():
            print("text\t%s" % p.get_content().encode(codec, errors="replace").hex())
        elif p.is_multipart():
            print("multi\t")
        else:
            print("file\t%s\t%s" % (p.get_filename(), p.get_content().hex()))


if __name__ == "__main__":
    if sys.argv[1] == "judge":
        judge(sys.argv[2], sys.argv[3:])
    else:
        parts(sys.argv[2], sys.argv[3])
