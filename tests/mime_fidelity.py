#!/usr/bin/env python3
"""Real-world mail made by Python's email package, and what the gateway must make of it.

Usage:
  mime_fidelity.py make DIR
      Writes DIR/NN.eml, one message a case, and DIR/cases.txt ("NN shape" lines).
  mime_fidelity.py check DIR
      Compares what the gateway stored with Python's own parse of each message: DIR/msg/*.bin
      (the *.MSG netmail base, "Decode files" on, files in DIR/files/) and DIR/pkt/*.bin (the
      netmail crashmail tossed from the node's packet). A .bin file is the stored message: from
      name, to name, subject and text, separated by NUL. Prints a table; exit 1 when any differs.
      Writes DIR/back/NN.txt and NN.subj: the FTN text and subject of each message, to be sent back.
  mime_fidelity.py back DIR
      Reads DIR/jobs/*.DAT (the rmail jobs the gateway made of the messages sent back as netmail
      to its gateway user, "To: back_NN@..." first) and compares each with DIR/back/NN.*: Python
      reads it without defects, with the same subject and text. Prints a table; exit 1 when any
      differs.

The FTN text of a message: its leaf parts in order (multiparts of any depth; of an alternative
the text/plain part, else the first; a forwarded message as its own header lines, an empty line
and its parts; the text before the first boundary when it is not blank); a text part decoded and
ending with a line end; an attachment as the note of its decoded file (the *.MSG base) or as its
encoded lines and the empty line before the boundary (a packet carries no files). Characters
outside the FTN set (CP437) count as "?"; line ends are compared as LF.
"""
import base64
import binascii
import os
import re
import sys
from email import policy
from email.message import EmailMessage
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText
from email.header import decode_header, make_header
from email.parser import BytesParser

FTN = "cp437"
DOMAIN = "fidelity.example"
BIN = bytes(range(256)) * 3


def base(n, subject="Case %02d", sender="Poster <poster@sender.example>"):
    m = EmailMessage(policy=policy.default)
    m["From"] = sender
    m["To"] = "Reader <m%02d_reader@%s>" % (n, DOMAIN)
    m["Subject"] = subject % n if "%" in subject else subject
    m["Date"] = "Sat, 26 Dec 2026 12:00:00 +0000"
    m["Message-ID"] = "<case%02d@sender.example>" % n
    return m


def raw(n, header, body, subject=None):
    """A message written by hand (shapes the package will not make)."""
    subject = subject if subject is not None else "Case %02d" % n
    head = ("From: poster@sender.example\nTo: m%02d_reader@%s\nSubject: %s\n"
            "Date: Sat, 26 Dec 2026 12:00:00 +0000\nMessage-ID: <case%02d@sender.example>\n" % (n, DOMAIN, subject, n))
    return (head + header).encode("latin-1") + body


def cases():
    out = []

    def add(shape, m):
        out.append((shape, m.as_bytes() if hasattr(m, "as_bytes") else m))

    n = len(out)
    m = base(n); m.set_content("A plain line.\nAnother one.\n"); add("plain text", m)
    n = len(out)
    m = base(n); m.set_content("Gr\u00fc\u00dfe aus K\u00f6ln.\n", charset="iso-8859-1", cte="8bit"); add("latin-1 8bit", m)
    n = len(out)
    m = base(n); m.set_content("Caf\u00e9 cr\u00e8me \u2013 na\u00efve\n" * 3, charset="utf-8", cte="quoted-printable")
    add("utf-8 quoted-printable", m)
    n = len(out)
    m = base(n); m.set_content("\u00c4rger \u00fcber \u00d6l \u20ac\nZweite Zeile\n", charset="utf-8", cte="base64")
    add("utf-8 base64 text", m)
    n = len(out)
    m = base(n); m.set_content("See the file.\n")
    m.add_attachment(BIN, maintype="application", subtype="octet-stream", filename="data.bin")
    add("text and base64 file", m)
    n = len(out)
    m = base(n); m.set_content("The plain text of a mail program.\n")
    m.add_alternative("<html><body><p>The plain text of a mail program.</p></body></html>\n", subtype="html")
    m.add_attachment(b"%PDF-1.4\n" + BIN, maintype="application", subtype="pdf", filename="report.pdf")
    add("mixed(alternative(plain, html), pdf)", m)
    n = len(out)
    m = base(n); m.set_content("Plain beside related html.\n")
    m.add_alternative("<p>html <img src=\"cid:logo\"></p>\n", subtype="html")
    m.get_payload()[1].add_related(b"\x89PNG\r\n" + bytes(64), maintype="image", subtype="png", cid="<logo>")
    m.add_attachment(b"PK\x03\x04" + BIN, maintype="application", subtype="zip", filename="files.zip")
    add("mixed(alternative(plain, related(html, png)), zip)", m)
    n = len(out)
    m = base(n); m.set_content("Alternative on top.\n"); m.add_alternative("<b>Alternative on top.</b>\n", subtype="html")
    add("alternative(plain, html)", m)
    n = len(out)
    alt = MIMEMultipart("alternative")
    alt.attach(MIMEText("<p>Only html here.</p>\n", "html"))
    alt.attach(MIMEText("<x>Only html here.</x>\n", "xml"))
    m = base(n); m.set_content("x"); m.clear_content(); m.make_mixed(); m.attach(alt)
    add("alternative without plain text", m)
    n = len(out)
    inner = EmailMessage(policy=policy.default)
    inner["From"] = "origin@inner.example"; inner["Subject"] = "The forwarded one"
    inner["Date"] = "Fri, 25 Dec 2026 10:00:00 +0000"; inner.set_content("Forwarded text.\n")
    m = base(n); m.set_content("Forwarding a mail.\n"); m.add_attachment(inner)
    add("message/rfc822 forward", m)
    n = len(out)
    inner = EmailMessage(policy=policy.default)
    inner["From"] = "origin@inner.example"; inner["Subject"] = "Forwarded with a file"
    inner.set_content("Inner text.\n")
    inner.add_attachment(b"inner file bytes\x00\x01\x02" * 20, maintype="application", subtype="octet-stream",
                         filename="inner.bin")
    m = base(n); m.set_content("Forwarding a mail with parts.\n"); m.add_attachment(inner)
    add("message/rfc822 with its own parts", m)
    n = len(out)
    m = base(n, sender="\"J\u00f6rg Gro\u00dfmann-Schmidt von und zu Irgendwo-Langname\" <joerg@sender.example>")
    m.set_content("A folded From with encoded words.\n"); add("folded From, encoded words", m)
    n = len(out)
    m = base(n, subject="Gr\u00fc\u00dfe \u2013 a subject with encoded words that the package folds over lines %02d")
    m.set_content("A folded subject.\n"); add("folded Subject, encoded words", m)
    n = len(out)
    m = base(n, subject="A plain subject long enough to be folded and to be cut where the FTN field ends %02d")
    m.set_content("A long subject.\n"); add("folded long Subject", m)
    n = len(out)
    add("boundary never comes", raw(n, "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"nowhere\"\n\n",
                                    b"Text of a message whose parts\nnever begin.\n"))
    n = len(out)
    add("boundary only in another form", raw(n, "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"Abc\"\n\n",
                                             b"--ABC\nContent-Type: text/plain\n\nSome text.\n--ABC--\n"))
    n = len(out)
    p1 = base64.b64encode("Ende ohne Zeilenende \u00fc".encode("utf-8")).decode()
    add("base64 part without final line end",
        raw(n, "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n\n",
            ("--b\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: base64\n\n%s\n"
             "--b\nContent-Type: text/plain\n\nNext part.\n--b--\n" % p1).encode()))
    n = len(out)
    add("quoted-printable part without final line end",
        raw(n, "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n\n",
            b"--b\nContent-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: quoted-printable\n\n"
            b"Caf=E9 without end=\n--b\nContent-Type: text/plain\n\nNext part.\n--b--\n"))
    n = len(out)
    add("header only", ("From: poster@sender.example\nTo: m%02d_reader@%s\nSubject: Case %02d\n"
                        "Message-ID: <case%02d@sender.example>" % (n, DOMAIN, n, n)).encode())
    n = len(out)
    add("raw 8-bit header fields",
        ("From: J\xf6rg M\xfcller <joerg@sender.example>\nTo: m%02d_reader@%s\nSubject: Gr\xfc\xdfe %02d\n"
         "Message-ID: <case%02d@sender.example>\n\nRaw 8-bit header.\n" % (n, DOMAIN, n, n)).encode("latin-1"))
    n = len(out)
    add("duplicate fields",
        ("From: first@sender.example\nFrom: second@sender.example\nTo: m%02d_reader@%s\nSubject: Case %02d\n"
         "Subject: The second subject\nMessage-ID: <case%02d@sender.example>\nMessage-ID: <other@sender.example>\n"
         "MIME-Version: 1.0\nContent-Type: text/plain; charset=iso-8859-1\nContent-Type: text/plain; charset=koi8-r\n"
         "\nDuplicate fields: caf\xe9.\n" % (n, DOMAIN, n, n)).encode("latin-1"))
    n = len(out)
    m = base(n)
    m.set_content("".join("Line %06d of a body of two megabytes that the gateway splits into parts.\n" % i
                          for i in range(28000)), cte="7bit")
    add("2 MB body that splits", m)
    n = len(out)
    m = base(n); m.set_content("Text file attached.\n")
    m.add_attachment("first line\nsecond line\n\nlast line\n", subtype="plain", cte="7bit", filename="notes.txt")
    add("7bit text file", m)
    n = len(out)
    m = base(n); m.set_content("Latin-1 file attached.\n")
    m.add_attachment("Gr\u00fc\u00dfe\nzweite Zeile\n", subtype="plain", charset="iso-8859-1", cte="8bit",
                     filename="latin.txt")
    add("8bit text file", m)
    n = len(out)
    m = base(n); m.set_content("Quoted-printable file attached.\n")
    m.add_attachment(("=== caf\u00e9 " * 20 + "\nend\n").encode("latin-1"), maintype="application",
                     subtype="octet-stream", cte="quoted-printable", filename="qp.dat")
    add("quoted-printable file", m)
    n = len(out)
    uu = b"begin 644 uu.bin\n" + b"".join(binascii.b2a_uu(BIN[i:i + 45]) for i in range(0, len(BIN), 45)) + b"`\nend\n"
    add("x-uuencode file",
        raw(n, "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n\n",
            b"--b\nContent-Type: text/plain\n\nA uuencoded file.\n--b\nContent-Type: application/octet-stream; "
            b"name=\"uu.bin\"\nContent-Disposition: attachment; filename=\"uu.bin\"\n"
            b"Content-Transfer-Encoding: x-uuencode\n\n" + uu + b"--b--\n"))
    n = len(out)
    m = base(n); m.set_content("Three levels deep.\n")
    lvl2 = EmailMessage(policy=policy.default); lvl2.set_content("Second level.\n")
    lvl2.add_attachment(b"deep" * 30, maintype="application", subtype="octet-stream", filename="deep.bin")
    lvl1 = EmailMessage(policy=policy.default); lvl1.set_content("First level.\n"); lvl1.make_mixed()
    lvl1.attach(lvl2)
    m.make_mixed(); m.attach(lvl1)
    add("mixed(mixed(mixed(...)))", m)
    n = len(out)
    m = base(n); m.set_content("<p>Related on top <img src=\"cid:pic\"></p>\n", subtype="html")
    m.add_related(b"GIF89a" + bytes(40), maintype="image", subtype="gif", cid="<pic>", filename="pic.gif")
    add("related(html, gif)", m)
    n = len(out)
    add("text before the first boundary",
        raw(n, "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n\n",
            b"This is a multi-part message in MIME format.\n--b\nContent-Type: text/plain\n\nThe part.\n--b--\n"))
    n = len(out)
    add("blanks after the boundaries",
        raw(n, "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n\n",
            b"--b  \nContent-Type: text/plain\n\nPadded boundaries.\n--b--\t\n"))
    n = len(out)
    m = base(n); m.set_content("Latin part: caf\u00e9.\n", charset="iso-8859-1", cte="8bit")
    m.add_attachment("\u041f\u0440\u0438\u0432\u0435\u0442\n", subtype="plain", charset="koi8-r", cte="8bit",
                     disposition="inline")
    add("parts in two charsets", m)
    n = len(out)
    m = base(n); m.set_content("A line over 255 characters: " + "word " * 80 + "\nshort\n", cte="8bit")
    add("line over 255 characters", m)
    n = len(out)
    m = base(n); m.set_content("An empty text part follows.\n")
    m.add_attachment("", subtype="plain", disposition="inline")
    add("empty part", m)
    return out


# ---- Python's own reading -----------------------------------------------------------------------


def parse(data):
    return BytesParser(policy=policy.default).parsebytes(data)


def ftn(s):
    """Text as the FTN set holds it: characters outside it as "?"."""
    return s.encode(FTN, "replace").decode(FTN)


def is_attachment(part):
    return part.is_attachment() or part.get_content_maintype() in ("image", "application")


def payload_text(part):
    try:
        text = part.get_content()
    except (LookupError, KeyError):
        text = part.get_payload(decode=True).decode("latin-1")
    if isinstance(text, bytes):
        text = text.decode("latin-1")
    if text and not text.endswith("\n"):
        text += "\n"
    return text


def raw_payload(part):
    """An attachment's lines as the message carries them (8-bit bytes as they are)."""
    if str(part.get("Content-Transfer-Encoding", "")).lower() == "8bit":
        return part.get_payload(decode=True).decode(FTN) + "\n"
    p = part.get_payload()
    return (p + "\n") if isinstance(p, str) else ""


def walk(part, files, notes):
    """The FTN text of Part (Notes: attachments as their notes, else as their encoded lines)."""
    ct = part.get_content_type()
    if part.is_multipart() and ct != "message/rfc822":
        text = ""
        if part.preamble and part.preamble.strip():
            text += part.preamble.rstrip("\n") + "\n"
        children = part.get_payload()
        if ct == "multipart/alternative" and children:
            plain = [c for c in children if c.get_content_type() == "text/plain"]
            children = [plain[0] if plain else children[0]]
        for c in children:
            text += walk(c, files, notes)
        return text
    if ct == "message/rfc822":
        inner = part.get_payload()[0]
        shown = [(k, v) for k, v in inner.raw_items() if not k.lower().startswith("content-")
                 and k.lower() != "mime-version"]
        text = "".join("%s: %s\n" % (k, v) for k, v in shown) + ("\n" if shown else "")
        return text + walk(inner, files, notes)
    if is_attachment(part):
        files.append(part.get_payload(decode=True))
        return "\0FILE\n" if notes else raw_payload(part)
    return ftn(payload_text(part))


def raw_field(data, name):
    """The first field Name of the header, unfolded, raw bytes read as ISO-8859-1 and encoded
    words decoded."""
    head = data.split(b"\n\n", 1)[0].decode("latin-1").split("\n")
    value = None
    for line in head:
        if value is not None:
            if line[:1] in (" ", "\t"):
                value += line
                continue
            break
        if line.lower().startswith(name.lower() + ":"):
            value = line[len(name) + 1:].strip()
    if value is None:
        return None
    return str(make_header(decode_header(value))) if "=?" in value else value


def ftn_name(from_field, addr):
    """The FTN sender name of the display name (cut at "-", "(" and ","), else of the local part;
    words capitalised when the name has no capital letter."""
    g = re.match(r'\s*"?([^"<]*?)"?\s*<', from_field or "")
    name = g.group(1) if g else addr.split("@")[0].replace("_", " ")
    for c in "-(,":
        name = name.split(c)[0]
    name = name.strip()
    if not any("A" <= c <= "Z" for c in name):
        name = " ".join(w[:1].upper() + w[1:] for w in name.split(" "))
    return ftn(name)[:35]


def expected(data):
    m = parse(data)
    sender = m["From"]
    addr = sender.addresses[0].addr_spec if sender is not None and sender.addresses else ""
    name = ftn_name(raw_field(data, "From"), addr)
    subject = ftn(raw_field(data, "Subject") or "")[:71]
    files = []
    if m.is_multipart() or m.get_content_type() == "message/rfc822":
        msg_text = walk(m, files, True)
        pkt_text = walk(m, [], False)
    elif m.get_payload() == "" and not data.find(b"\n\n") >= 0:
        msg_text = pkt_text = ""
    else:
        msg_text = pkt_text = ftn(payload_text(m)) if not is_attachment(m) else raw_payload(m)
    return {"name": name, "replyaddr": addr, "subject": subject, "msg": msg_text, "pkt": pkt_text, "files": files}


# ---- the gateway's results ----------------------------------------------------------------------


def stored(path):
    parts = open(path, "rb").read().split(b"\0", 3)
    return [p.decode(FTN) for p in parts]


def lines_of(text):
    """Text lines without kludges, LF ends, trailing blank lines dropped."""
    out = [l for l in text.replace("\r\n", "\n").replace("\r", "\n").split("\n") if not l.startswith("\x01")]
    while out and out[-1] == "":
        out.pop()
    return out


def kludge(text, name):
    for l in text.split("\r"):
        if l.startswith("\x01" + name + " ") or l.startswith("\x01" + name + ": "):
            return l.split(" ", 1)[1]
    return None


def joined_parts(messages):
    """A split message's parts in order ("(k/N) " subjects) as one; None when they are not 1..N."""
    if len(messages) == 1:
        return messages[0], None
    numbered = []
    for m in messages:
        g = re.match(r"\((\d+)/(\d+)\) (.*)", m[2])
        if not g:
            return None, "part without number: %r" % m[2]
        numbered.append((int(g.group(1)), int(g.group(2)), m))
    numbered.sort(key=lambda x: x[0])
    total = len(numbered)
    if [x[0] for x in numbered] != list(range(1, total + 1)) or any(x[1] != total for x in numbered):
        return None, "parts numbered %s" % ",".join("%d/%d" % (a, b) for a, b, _ in numbered[:3])
    first = numbered[0][2]
    text = "".join(x[2][3] for x in numbered)
    return [first[0], first[1], re.match(r"\(\d+/\d+\) (.*)", first[2]).group(1), text], None


def compare(e, got, road, filesdir):
    if got is None:
        return ["not stored"]
    m, why = joined_parts(got)
    if m is None:
        return [why]
    diffs = []
    if m[0] != e["name"]:
        diffs.append("from name %r, not %r" % (m[0], e["name"]))
    if kludge(m[3], "REPLYADDR") != e["replyaddr"]:
        diffs.append("REPLYADDR %r, not %r" % (kludge(m[3], "REPLYADDR"), e["replyaddr"]))
    if road == "msg" and e["files"]:
        # A *.MSG with decoded files is a file attach: its subject names the files.
        if not all(os.path.isfile(p) for p in m[2].split(" ")):
            diffs.append("subject %r does not name the decoded files" % m[2])
    elif m[2] != e["subject"] and not (len(got) > 1 and e["subject"].startswith(m[2])):
        diffs.append("subject %r, not %r" % (m[2], e["subject"]))
    text = lines_of(m[3])
    want = lines_of(e[road])
    if road == "msg":
        notes = [l for l in text if l.startswith("*** Extracted file: ")]
        text = [("\0FILE" if l.startswith("*** Extracted file: ") else l) for l in text]
        if len(notes) != len(e["files"]):
            diffs.append("%d files, not %d" % (len(notes), len(e["files"])))
        for note, data in zip(notes, e["files"]):
            g = re.match(r"\*\*\* Extracted file: (\S+)(?: as (\S+))? \(", note)
            name = (g.group(2) or g.group(1)) if g else ""
            found = [f for f in os.listdir(filesdir) if f.lower() == name.lower()]
            got_bytes = open(os.path.join(filesdir, found[0]), "rb").read() if found else None
            if got_bytes != data:
                diffs.append("file %s: %s" % (name, "missing" if got_bytes is None else
                                                  "%d bytes differ from %d" % (len(got_bytes), len(data))))
    if text != want:
        at = next((i for i, (a, b) in enumerate(zip(text, want)) if a != b), min(len(text), len(want)))
        diffs.append("text line %d: %r, not %r" % (at + 1, text[at] if at < len(text) else "(end)",
                                                   want[at] if at < len(want) else "(end)"))
    return diffs


def load(dirpath):
    by = {}
    if not os.path.isdir(dirpath):
        return by
    for f in sorted(os.listdir(dirpath)):
        m = stored(os.path.join(dirpath, f))
        g = re.search(r"(\d\d)", m[1])
        if g:
            by.setdefault(int(g.group(1)), []).append(m)
    return by


def main():
    cmd, d = sys.argv[1], sys.argv[2]
    if cmd == "make":
        with open(os.path.join(d, "cases.txt"), "w") as f:
            for n, (shape, data) in enumerate(cases()):
                with open(os.path.join(d, "%02d.eml" % n), "wb") as e:
                    e.write(data)
                f.write("%02d %s\n" % (n, shape))
        return 0
    shapes = [l.rstrip("\n").split(" ", 1) for l in open(os.path.join(d, "cases.txt"))]
    bad = 0
    if cmd == "check":
        msg, pkt = load(os.path.join(d, "msg")), load(os.path.join(d, "pkt"))
        os.makedirs(os.path.join(d, "back"), exist_ok=True)
        print("%-3s %-50s %-12s %s" % ("nr", "message", "*.MSG base", "packet (crashmail)"))
        for nr, shape in shapes:
            n = int(nr)
            e = expected(open(os.path.join(d, nr + ".eml"), "rb").read())
            a = compare(e, msg.get(n), "msg", os.path.join(d, "files"))
            b = compare(e, pkt.get(n), "pkt", None)
            bad += bool(a) + bool(b)
            print("%-3s %-50s %-12s %s" % (nr, shape[:50], "faithful" if not a else "DIFFERS", "faithful" if not b else "DIFFERS"))
            for x in a:
                print("      *.MSG: " + x)
            for x in b:
                print("      packet: " + x)
            with open(os.path.join(d, "back", nr + ".txt"), "wb") as f:
                f.write("\n".join(l for l in lines_of(e["msg"]) if l != "\0FILE").encode(FTN) + b"\n")
            with open(os.path.join(d, "back", nr + ".subj"), "wb") as f:
                f.write((e["subject"] or "(no subject)").encode(FTN))
        print("%d of %d results faithful" % (2 * len(shapes) - bad, 2 * len(shapes)))
        return 1 if bad else 0
    if cmd == "back":
        jobs = {}
        for f in sorted(os.listdir(os.path.join(d, "jobs"))):
            data = open(os.path.join(d, "jobs", f), "rb").read()
            if data.startswith(b"From "):
                data = data[data.index(b"\n") + 1:]
            m = parse(data)
            g = re.search(r"back_(\d\d)@", str(m["To"] or ""))
            if g:
                jobs[int(g.group(1))] = m
        print("%-3s %-50s %s" % ("nr", "message", "back as mail"))
        for nr, shape in shapes:
            n = int(nr)
            m = jobs.get(n)
            diffs = []
            if m is None:
                diffs.append("no rmail job")
            else:
                defects = [x for p in m.walk() for x in p.defects]
                if defects:
                    diffs.append("defects: %s" % ", ".join(type(x).__name__ for x in defects))
                subj = open(os.path.join(d, "back", nr + ".subj"), "rb").read().decode(FTN)
                if str(m["Subject"] or "") != subj:
                    diffs.append("subject %r, not %r" % (str(m["Subject"]), subj))
                body = m.get_body(("plain",))
                text = body.get_content() if body is not None else ""
                want = open(os.path.join(d, "back", nr + ".txt"), "rb").read().decode(FTN)
                a, b = lines_of(text), lines_of(want)
                if a != b:
                    at = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
                    diffs.append("text line %d: %r, not %r" % (at + 1, a[at] if at < len(a) else "(end)",
                                                               b[at] if at < len(b) else "(end)"))
            bad += bool(diffs)
            print("%-3s %-50s %s" % (nr, shape[:50], "faithful" if not diffs else "DIFFERS"))
            for x in diffs:
                print("      " + x)
        print("%d of %d faithful" % (len(shapes) - bad, len(shapes)))
        return 1 if bad else 0
    return 2


if __name__ == "__main__":
    sys.exit(main())
