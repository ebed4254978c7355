#!/usr/bin/env python3
"""Python's email package as maker of the mail and news the gateway makes FTN messages of, and
judge of the FTN text it wrote.

Usage:
  translation_peer.py make DIR           writes DIR/mail-utf8.eml, mail-latin1.eml, news-koi8.eml
                                         and news-noid.eml; round.eml (to the sysop of
                                         2:100/1, with the attachment tea.bin) and tea.bin
  translation_peer.py same EML FTN CODEC prints "same" when the plain text python decodes from EML
                                         stands in FTN (the bytes of an FTN message text, CR line
                                         ends) decoded by CODEC, else both texts
"""
import sys
from email import policy
from email.message import EmailMessage
from email.parser import BytesParser

LF = policy.default.clone(linesep="\n")
FORTY = "abcdefghijklmnopqrstuvwxyz0123@example.com"  # an address of 40 characters
ATTACHMENT = bytes(range(256)) * 4


def write(path, m):
    with open(path, "wb") as f:
        f.write(m.as_bytes(policy=LF))


def make(d):
    m = EmailMessage(policy=policy.default)
    m["From"] = "Ada Bell <ada@example.com>"
    m["Sender"] = "Lists <lists@example.net>"
    m["Reply-To"] = "Replies <replies@example.org>"
    m["To"] = "Bo Ek <Bo_Ek@f300.n200.z2.gate.example>"
    m["Subject"] = "Grüße aus Köln"
    m["Date"] = "Sat, 26 Dec 2026 10:00:00 +0000"
    m["Message-ID"] = "<tea.4@example.com>"
    m["References"] = "<tea.1@example.com> <tea.2@example.com> <tea.3@example.com>"
    m["Organization"] = "Tea Club"
    m["X-Mailer"] = "Pen 1.0"
    m.set_content("Grüße aus Köln.\nZweite Zeile, schön.\n", charset="utf-8", cte="quoted-printable")
    write(d + "/mail-utf8.eml", m)

    m = EmailMessage(policy=policy.default)
    m["From"] = FORTY
    m["To"] = "Bo_Ek@f300.n200.z2.gate.example"
    m["Subject"] = "Bilder"
    m["Date"] = "Sat, 26 Dec 2026 11:00:00 +0100"
    m["Message-ID"] = "<pics.1@example.com>"
    m.set_content("Straße über die Brücke.\n", charset="iso-8859-1", cte="base64")
    m.add_attachment(ATTACHMENT, maintype="application", subtype="octet-stream", filename="tea.bin")
    write(d + "/mail-latin1.eml", m)

    m = EmailMessage(policy=policy.default)
    m["From"] = "Ivan Petrov <ivan@example.ru>"
    m["Newsgroups"] = "test.jam"
    m["Path"] = "news.example.ru!not-for-mail"
    m["Subject"] = "Привет"
    m["Date"] = "Sat, 26 Dec 2026 12:00:00 +0300"
    m["Message-ID"] = "<news.4@example.ru>"
    m["References"] = "<news.1@example.ru> <news.2@example.ru> <news.3@example.ru>"
    m["Organization"] = "Tea Club"
    m.set_content("Привет из Москвы.\nВторая строка.\n", charset="koi8-r", cte="base64")
    write(d + "/news-koi8.eml", m)

    m = EmailMessage(policy=policy.default)
    m["From"] = "Ivan Petrov <ivan@example.ru>"
    m["Newsgroups"] = "test.jam"
    m["Path"] = "news.example.ru!not-for-mail"
    m["Subject"] = "No ID"
    m["Date"] = "Sat, 26 Dec 2026 12:30:00 +0300"
    m.set_content("Without a Message-ID.\n")
    write(d + "/news-noid.eml", m)

    m = EmailMessage(policy=policy.default)
    m["From"] = "Ada Bell <ada@example.com>"
    m["To"] = "Sysop@f1.n100.z2.gate.example"
    m["Subject"] = "Tee für zwei"
    m["Date"] = "Sat, 26 Dec 2026 13:00:00 +0000"
    m["Message-ID"] = "<round.1@example.com>"
    m.set_content("Die Datei für dich.\n", charset="utf-8", cte="quoted-printable")
    m.add_attachment(ATTACHMENT, maintype="application", subtype="octet-stream", filename="tea.bin")
    write(d + "/round.eml", m)
    with open(d + "/tea.bin", "wb") as f:
        f.write(ATTACHMENT)


def same(eml, ftn, codec):
    with open(eml, "rb") as f:
        m = BytesParser(policy=policy.default).parse(f)
    text = m.get_body(preferencelist=("plain",)).get_content()
    with open(ftn, "rb") as f:
        got = f.read().decode(codec).replace("\r", "\n")
    if text in got:
        print("same")
    else:
        print("python:\n%s\nftn:\n%s" % (text, got))


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
    else:
        same(sys.argv[2], sys.argv[3], sys.argv[4])
