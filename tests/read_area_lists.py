#!/usr/bin/python3
"""Reads area lists of FTN software, written from the published file syntax, not from our code.

  read_area_lists.py squish FILE     Squish-style area configuration (SQUISH.CFG)
  read_area_lists.py areasbbs FILE   AREAS.BBS (ours and crashexport's)

Squish: "Address" lines; EchoArea, NetArea, LocalArea, BadArea and DupeArea lines of a tag, a
path and words: -$ Squish base, -f *.MSG, -J JAM, -0 pass-through, -$mN / -mN the message limit,
-$dN / -dN the days, -pADDR the origin AKA, -+ADDR an extra SEEN-BY AKA, -x -s and other switches
ignored; every other word is a link, written relative to the link before it (zone:net/node.point,
net/node, node, .point; the node part of a bare point is the previous link's).

AREAS.BBS: comment lines begin with ";" (crashexport writes a blank line too); the first other line
is "origin ! sysop"; then one line per area: base column, tag, links (full or relative). The base
column: "$path" Squish, "!path" JAM, "SQUISH:path" Squish (crashexport), "P" or "#..." or a bare
number a pass-through area (the number is a base number), anything else a *.MSG directory.

Output: one line per area, fields separated by "|"; "origin|..." first for AREAS.BBS, "address|..."
lines first for Squish. Exit 1 on a line that does not parse.
"""
import sys


def node_point(text):
    """"node" or "node.point" as (node, point)."""
    if "." in text:
        f, p = text.split(".", 1)
        return int(f), int(p)
    return int(text), 0


def parse_addr(word, prev):
    """A link word relative to prev (zone, net, node, point); returns (zone, net, node, point)."""
    zone, net, node, _ = prev
    w = word.split("@", 1)[0]
    if ":" in w:
        z, w = w.split(":", 1)
        zone = int(z)
        if "/" not in w:
            raise ValueError("no net in " + word)
    if "/" in w:
        n, w = w.split("/", 1)
        net = int(n)
    if w.startswith("."):
        return zone, net, node, int(w[1:])
    return (zone, net) + node_point(w)


def addr_text(a):
    z, n, f, p = a
    return "%d:%d/%d" % (z, n, f) + (".%d" % p if p else "")


def read_squish(path):
    out = []
    kinds = {"ECHOAREA": "echo", "NETAREA": "net", "LOCALAREA": "local", "BADAREA": "bad", "DUPEAREA": "dupe"}
    data = open(path, "rb").read()
    if b"\r\n" not in data:
        raise ValueError("lines do not end in CR LF")
    for raw in data.split(b"\r\n"):
        line = raw.decode("latin-1")
        if not line.strip() or line.lstrip().startswith(";"):
            continue
        words = line.split()
        key = words[0].upper()
        if key == "ADDRESS":
            out.append("address|" + words[1])
            continue
        if key not in kinds:
            raise ValueError("unknown line: " + line)
        tag, base = words[1], words[2]
        btype, limit, days, origin, seenby, links = "msg", 0, 0, "", [], []
        prev = (0, 0, 0, 0)
        for w in words[3:]:
            lw = w.lower()
            if lw == "-$":
                btype = "squish"
            elif lw == "-f":
                btype = "msg"
            elif lw == "-j":
                btype = "jam"
            elif lw == "-0":
                btype = "passthrough"
            elif lw.startswith("-$m"):
                btype, limit = "squish", int(w[3:])
            elif lw.startswith("-$d"):
                btype, days = "squish", int(w[3:])
            elif lw.startswith("-m"):
                limit = int(w[2:])
            elif lw.startswith("-d"):
                days = int(w[2:])
            elif lw.startswith("-p"):
                origin = w[2:]
            elif lw.startswith("-+"):
                seenby.append(w[2:])
            elif lw.startswith("-"):
                pass
            else:
                prev = parse_addr(w, prev)
                links.append(addr_text(prev))
        out.append("|".join([kinds[key], tag, btype, base, str(limit), str(days), origin, " ".join(seenby),
                             " ".join(links)]))
    return out


def read_areasbbs(path):
    out = []
    origin_seen = False
    for raw in open(path, "rb").read().splitlines():
        line = raw.decode("latin-1").rstrip("\r")
        if not line.strip() or line.startswith(";"):
            continue
        if not origin_seen:
            origin, _, sysop = line.partition(" ! ")
            out.append("origin|" + origin + "|" + sysop)
            origin_seen = True
            continue
        words = line.split()
        base, tag = words[0], words[1]
        if base.startswith("$"):
            kind, bpath = "squish", base[1:]
        elif base.upper().startswith("SQUISH:"):
            kind, bpath = "squish", base[7:]
        elif base.startswith("!"):
            kind, bpath = "jam", base[1:]
        elif base == "P" or base.startswith("#"):
            kind, bpath = "passthrough", ""
        elif base.isdigit():
            kind, bpath = "passthrough", base
        else:
            kind, bpath = "msg", base
        prev = (0, 0, 0, 0)
        links = []
        for w in words[2:]:
            prev = parse_addr(w, prev)
            links.append(addr_text(prev))
        out.append("|".join([tag, kind, bpath, " ".join(links)]))
    return out


def main():
    mode, path = sys.argv[1], sys.argv[2]
    try:
        lines = read_squish(path) if mode == "squish" else read_areasbbs(path)
    except (ValueError, IndexError) as e:
        print("parse error: %s" % e, file=sys.stderr)
        return 1
    for l in lines:
        print(l)
    return 0


if __name__ == "__main__":
    sys.exit(main())
