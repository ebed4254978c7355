#!/usr/bin/env python3
"""Writes Internet messages made by Python's email package, and what Python's parser reads in them.

Usage: make_rfc_messages.py DIR
Writes DIR/NN.eml (the bytes) and DIR/expected.txt, one block a message:
  message NN mail|news
  field NAME<TAB>the header field as the receiver keeps it (unfolded, the first of its name)
  mime 0|1
  boundary TEXT
  parts N          (multipart: body parts the receiver makes: preamble, one a part, the closing line)
  part I<TAB>Content-Type line of Python's part I (1-based, among the top-level parts)
  end
"""
import base64
import os
import sys
from email import policy
from email.message import EmailMessage
from email.parser import BytesParser

FIELDS = ["To", "From", "Organization", "Message-ID", "In-Reply-To", "Sender", "Subject", "Date",
          "Reply-To", "References", "Apparently-To", "Apparently-From", "Control", "Newsgroups"]


def base(kind, subject="Test", **extra):
    m = EmailMessage(policy=policy.default)
    m["From"] = "Joe Sender <joe@example.com>"
    if kind == "news":
        m["Newsgroups"] = "comp.test"
        m["Path"] = extra.pop("path", "news.example.com!not-for-mail")
    else:
        m["To"] = "Ann User <ann@example.org>"
    m["Subject"] = subject
    m["Date"] = "Tue, 03 Jun 1997 09:05:07 +0200"
    m["Message-ID"] = "<%s@example.com>" % extra.pop("mid", "id")
    for k, v in extra.items():
        m[k.replace("_", "-")] = v
    return m


def messages():
    out = []
    m = base("mail", mid="plain")
    m.set_content("Hello there.\nSecond line.\n")
    out.append(("mail", m))
    for n, (cs, cte, text) in enumerate([
            ("iso-8859-1", "8bit", "Gr\u00fc\u00dfe aus K\u00f6ln\n"),
            ("iso-8859-1", "quoted-printable", "Caf\u00e9 cr\u00e8me\n"),
            ("iso-8859-1", "base64", "\u00c4rger \u00fcber \u00d6l\n"),
            ("utf-8", "8bit", "\u041f\u0440\u0438\u0432\u0435\u0442 \u20ac\n"),
            ("utf-8", "quoted-printable", "na\u00efve \u2013 d\u00e9j\u00e0 vu\n"),
            ("utf-8", "base64", "\u00fcber \u0441\u0435\u0442\u044c\n"),
            ("koi8-r", "8bit", "\u041f\u0440\u0438\u0432\u0435\u0442 \u043c\u0438\u0440\n"),
            ("koi8-r", "quoted-printable", "\u0414\u043e\u0431\u0440\u044b\u0439 \u0434\u0435\u043d\u044c\n"),
            ("koi8-r", "base64", "\u0421\u043f\u0430\u0441\u0438\u0431\u043e\n")]):
        m = base("news" if n % 2 else "mail", mid="cs%d" % n)
        m.set_content(text * 3, charset=cs, cte=cte)
        out.append(("news" if n % 2 else "mail", m))
    m = base("mail", mid="mixed")
    m.set_content("See the attachment.\n")
    m.add_attachment(bytes(range(256)) * 4, maintype="application", subtype="octet-stream", filename="data.bin")
    m.add_attachment(b"GIF89a" + bytes(100), maintype="image", subtype="gif", filename="pic.gif")
    out.append(("mail", m))
    m = base("news", mid="alt")
    m.set_content("Plain text body.\n")
    m.add_alternative("<p>HTML body</p>\n", subtype="html")
    m.add_attachment(b"zip bytes" * 50, maintype="application", subtype="zip", filename="a.zip")
    out.append(("news", m))
    m = base("mail", subject="A subject that is long enough to be folded by the policy of python's "
             "email package onto more than one line of the header", mid="folded",
             Cc=", ".join("person%d@example.net" % i for i in range(12)))
    m.set_content(("x" * 300) + "\nshort\n" + ("y " * 200) + "\n")
    out.append(("mail", m))
    m = base("mail", subject="Gr\u00fc\u00dfe aus K\u00f6ln \u2013 \u0417\u0434\u0440\u0430\u0432\u0441\u0442\u0432\u0443\u0439\u0442\u0435",
             mid="words")
    m.set_content("Encoded words in the subject.\n")
    out.append(("mail", m))
    m = base("news", mid="bword")
    del m["Subject"]
    m["Subject"] = "=?koi8-r?b?%s?= =?iso-8859-1?q?caf=E9?=" % base64.b64encode(
        "\u041f\u0440\u0438\u0432\u0435\u0442".encode("koi8-r")).decode()
    m.set_content("B and Q words.\n")
    out.append(("news", m))
    m = EmailMessage(policy=policy.default)
    m["From"] = "someone@example.com"
    m["Apparently-To"] = "hidden@example.org"
    m["Subject"] = "No To header"
    m["Date"] = "Wed, 4 Jun 1997 10:00:00 GMT"
    m.set_content("Apparently-To only.\n")
    out.append(("mail", m))
    m = base("news", mid="pathat", path="joe@example.com")
    m.set_content("Path with an at sign.\n")
    out.append(("news", m))
    m = base("news", mid="longhdr", Keywords="k" * 300)
    m.set_content("A header line over 255 characters.\n")
    out.append(("news", m))
    return out


def first_line(raw):
    return raw.replace("\r", "").split("\n")[0]


def unfold(raw):
    return raw.replace("\r", "").replace("\n", "")


def main():
    d = sys.argv[1]
    lines = []
    for i, (kind, m) in enumerate(messages()):
        data = m.as_bytes()
        with open(os.path.join(d, "%02d.eml" % i), "wb") as f:
            f.write(data)
        p = BytesParser(policy=policy.default).parsebytes(data)
        lines.append("message %02d %s" % (i, kind))
        raw = {}
        for name, value in p.raw_items():
            raw[name.lower()] = "%s: %s" % (name, unfold(value).lstrip(" "))
        for name in FIELDS:
            if name.lower() in raw:
                lines.append("field %s\t%s" % (name, raw[name.lower()]))
        if "path" in raw:
            lines.append("field Path\t%s" % first_line(raw["path"])[:255])
        lines.append("mime %d" % (1 if "MIME-Version" in p else 0))
        if p.is_multipart():
            b = p.get_boundary()
            lines.append("boundary %s" % b[:70])
            payload = p.get_payload()
            count = (1 if p.preamble else 0) + len(payload) + 1
            lines.append("parts %d" % count)
            for n, part in enumerate(payload, 1):
                ct = [v for k, v in part.raw_items() if k.lower() == "content-type"][0]
                lines.append("part %d\tContent-Type: %s" % (n, first_line(ct)))
        else:
            lines.append("boundary ")
            lines.append("parts 1")
        lines.append("end")
    with open(os.path.join(d, "expected.txt"), "w", encoding="latin-1") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
