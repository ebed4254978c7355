#!/usr/bin/env python3
"""Python's email package as the judge and maker of RFC header texts.

  rfc_header_peer.py readdates FILE   lines "FTN<TAB>RFC": prints "bad LINE" for each RFC date that
                                      python's email.utils does not read as the FTN date and weekday
  rfc_header_peer.py checknow FILE    lines "ZONE<TAB>OFFSET<TAB>RFC" (OFFSET: minutes east of UTC, or
                                      "local"): prints "bad LINE" for each date python does not read as
                                      the clock now (within two minutes) in that offset, or on the wall
                                      clock of the TZ python runs in, and "checked N" with N the bad ones
  rfc_header_peer.py makedates        prints "HEADER<TAB>FTN" for dates python writes, long and short
  rfc_header_peer.py msgids FILE      prints "bad ID" for each Message-ID python's parser rejects
  rfc_header_peer.py words            prints "ENCODED<TAB>TEXT" (TEXT as CP437 bytes, "?" where it has
                                      no character) for encoded words python writes
"""
import datetime
import random
import sys
from email import policy, utils
from email.header import Header
from email.parser import BytesParser

DAYS = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]


def readdates(path):
    bad = 0
    with open(path, encoding="ascii") as f:
        for line in f:
            ftn, rfc = line.rstrip("\n").split("\t")
            t = utils.parsedate_tz(rfc)
            want = datetime.datetime.strptime(ftn, "%d %b %y  %H:%M:%S")
            if want.year < 1980:
                want = want.replace(year=want.year + 100)
            ok = t is not None and tuple(t[:6]) == (want.year, want.month, want.day, want.hour, want.minute,
                                                   want.second)
            ok = ok and rfc[:3] == DAYS[want.weekday()]
            if not ok:
                bad += 1
                print("bad", line.rstrip("\n"))
    print("checked", bad)


def checknow(path):
    import calendar
    import time
    bad = 0
    now = time.time()
    wall = calendar.timegm(time.localtime(now))
    with open(path, encoding="ascii") as f:
        for line in f:
            zone, offset, rfc = line.rstrip("\n").split("\t")
            t = utils.parsedate_tz(rfc)
            ok = t is not None
            if ok and offset == "local":
                # Any other zone text: the fields are the local wall clock.
                ok = abs(calendar.timegm(t[:6] + (0, 0, 0)) - wall) <= 120
            elif ok:
                ok = t[9] == int(offset) * 60 and abs(utils.mktime_tz(t) - now) <= 120
            ok = ok and rfc.endswith(" " + zone)
            if ok:
                fields = datetime.datetime(*t[:6])
                ok = rfc[:3] == DAYS[fields.weekday()]
            if not ok:
                bad += 1
                print("bad", line.rstrip("\n"), t)
    print("checked", bad)


def makedates():
    rnd = random.Random(5)
    for _ in range(300):
        d = datetime.datetime(1980, 1, 1) + datetime.timedelta(seconds=rnd.randrange(0, 100 * 365 * 86400))
        zone = datetime.timezone(datetime.timedelta(minutes=rnd.choice([-300, 0, 60, 120, 330])))
        d = d.replace(tzinfo=zone)
        ftn = d.strftime("%d %b %y  %H:%M:%S")
        print("Date: %s\t%s" % (utils.format_datetime(d), ftn))
        # Short forms: one-digit day and hour, no seconds, no weekday.
        short = "%d %s %d %d:%02d %s" % (d.day, d.strftime("%b"), d.year, d.hour, d.minute, d.strftime("%z"))
        print("Date: %s\t%s" % (short, d.strftime("%d %b %y  %H:%M:00")))
        print("Date: %s\t%s" % (utils.format_datetime(d)[5:], ftn))


def msgids(path):
    with open(path, "rb") as f:
        for raw in f:
            mid = raw.rstrip(b"\n")
            m = BytesParser(policy=policy.default).parsebytes(b"Message-ID: " + mid + b"\n\nx\n")
            h = m["Message-ID"]
            if h is None or h.defects or str(h) != mid.decode("latin-1"):
                print("bad", mid.decode("latin-1"), [str(x) for x in (h.defects if h is not None else [])])
    print("done")


def words():
    texts = ["Gr\u00fc\u00dfe aus K\u00f6ln", "caf\u00e9 cr\u00e8me br\u00fbl\u00e9e", "na\u00efve \u00bd",
             "\u041f\u0440\u0438\u0432\u0435\u0442 \u043c\u0438\u0440"]
    for text in texts:
        for cs in ("utf-8", "iso-8859-1", "koi8-r"):
            try:
                text.encode(cs)
            except UnicodeEncodeError:
                continue
            want = text.encode("cp437", errors="replace").decode("latin-1")
            for enc in ("b", "q"):
                h = Header(text, cs)
                encoded = h.encode(maxlinelen=40)
                if enc == "q" or cs != "utf-8":
                    # Header picks B or Q by charset; force the other one through email.charset.
                    from email.charset import Charset, QP, BASE64
                    c = Charset(cs)
                    c.header_encoding = QP if enc == "q" else BASE64
                    encoded = Header(text, c).encode(maxlinelen=40)
                encoded = " ".join(encoded.split())  # unfolded: adjacent words with one blank
                sys.stdout.buffer.write(("%s\t%s\n" % (encoded, want)).encode("latin-1"))
    sys.stdout.buffer.write(b"Plain =?unknown-set?q?x?= text\tPlain =?unknown-set?q?x?= text\n")


if __name__ == "__main__":
    cmd = sys.argv[1]
    if cmd == "readdates":
        readdates(sys.argv[2])
    elif cmd == "checknow":
        checknow(sys.argv[2])
    elif cmd == "makedates":
        makedates()
    elif cmd == "msgids":
        msgids(sys.argv[2])
    elif cmd == "words":
        words()
