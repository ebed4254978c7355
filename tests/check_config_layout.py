#!/usr/bin/env python3
"""Independent reader of crvcfg.tdb: checks the file head and every field of the record at its offset.

  check_config_layout.py defaults FILE   a new installation: the defaults of every field
  check_config_layout.py pattern FILE    a record whose fields were filled with values made from
                                         their own offsets (see pattern_value below)
  check_config_layout.py field FILE NAME...  prints "NAME=value" for each named field (the labels
                                         of the table below; "AKA 3" for one of a repeated field)

Exit status 0 when every check holds; otherwise the failures are printed and the status is 1.
"""
import struct
import sys

HEAD = b"CrvLink Config 27"
RECORD_SIZE = 7517
HEAD_SIZE = 26

# (offset, type, count, stride, name); type: ('s', N) string[N], 'b' byte, 'c' char,
# 'w' word, 'i16' smallint, 'i32' longint, 'addr' FtnAddress (34), ('raw', N) bytes.
FIELDS = [
    (0, ('s', 79), 1, 0, "System path"),
    (80, ('s', 50), 1, 0, "Sysop name"),
    (131, ('raw', 2), 1, 0, "reserved 131"),
    (133, 'b', 1, 0, "Dupe checking"),
    (134, 'b', 1, 0, "Max. files open"),
    (135, 'b', 1, 0, "Cache .TDB files"),
    (136, ('s', 79), 1, 0, "Oversized path"),
    (216, ('s', 79), 1, 0, "Log file path"),
    (296, 'addr', 100, 34, "AKA"),
    (3696, 'w', 100, 2, "Point net"),
    (3896, 'b', 1, 0, "Security inbound 1"),
    (3897, 'b', 1, 0, "Security inbound 2"),
    (3898, ('s', 79), 1, 0, "Inbound 1"),
    (3978, ('s', 79), 1, 0, "Inbound 2"),
    (4058, ('s', 79), 1, 0, "Outbound dir"),
    (4138, 'i32', 1, 0, "Message size *.MSG"),
    (4142, 'i32', 1, 0, "Max archive length"),
    (4146, ('raw', 16), 1, 0, "FTN user groups"),
    (4162, 'b', 1, 0, "Mailer type"),
    (4163, 'b', 1, 0, "Accept To:"),
    (4164, 'b', 1, 0, "Netmail type"),
    (4165, ('s', 79), 1, 0, "Netmail path"),
    (4245, 'b', 1, 0, "Badmail type"),
    (4246, ('s', 79), 1, 0, "Badmail path"),
    (4326, 'b', 1, 0, "Dupemail type"),
    (4327, ('s', 79), 1, 0, "Dupemail path"),
    (4407, 'b', 1, 0, "Msg base type"),
    (4408, ('s', 79), 1, 0, "Default new path"),
    (4488, 'b', 1, 0, "Strip SEEN-BY"),
    (4489, 'b', 1, 0, "Auto link"),
    (4490, 'b', 1, 0, "Replace tear"),
    (4491, 'i16', 1, 0, "Default number"),
    (4493, 'i16', 1, 0, "Default days"),
    (4495, 'b', 1, 0, "ARCmail extensions"),
    (4496, 'b', 1, 0, "Gateway AKA"),
    (4497, 'c', 1, 0, "Name separator"),
    (4498, ('s', 61), 1, 0, "Origin 1"),
    (4560, ('s', 61), 1, 0, "Origin 2"),
    (4622, 'b', 1, 0, "World registered"),
    (4623, ('raw', 16), 1, 0, "UUCP/BAG user groups"),
    (4639, ('s', 79), 1, 0, "Spool directory"),
    (4719, 'i32', 1, 0, "Maximum .DAT length"),
    (4723, ('s', 10), 1, 0, "Smart host"),
    (4734, ('s', 10), 1, 0, "System UUCP name"),
    (4745, ('s', 50), 1, 0, "Backbone"),
    (4796, ('s', 60), 1, 0, "Organization"),
    (4857, ('s', 50), 6, 51, "System domains"),
    (5163, ('s', 79), 1, 0, "Compress"),
    (5243, ('s', 79), 1, 0, "De-compress"),
    (5323, ('s', 79), 1, 0, "GZip"),
    (5403, ('s', 79), 1, 0, "Un-GZip"),
    (5483, 'i32', 1, 0, "Message size Squish"),
    (5487, 'i32', 1, 0, "Message size JAM"),
    (5491, 'b', 1, 0, "Default archiver"),
    (5492, 'b', 1, 0, "Small addresses"),
    (5493, ('s', 79), 1, 0, "Mailer rescan file"),
    (5573, ('s', 79), 1, 0, "D'Bridge queue"),
    (5653, ('raw', 11), 1, 0, "reserved 5653"),
    (5664, 'b', 1, 0, "Kill gated netmail"),
    (5665, ('s', 10), 1, 0, "Newsfix name"),
    (5676, 'b', 1, 0, "Use swap file?"),
    (5677, ('s', 79), 1, 0, "Swap file path"),
    (5757, 'b', 1, 0, "Swap file size"),
    (5758, 'b', 1, 0, "FSC-35 kludges?"),
    (5759, 'b', 1, 0, "FTN From:"),
    (5760, 'b', 1, 0, "Debug"),
    (5761, 'b', 21, 1, "Log switches"),
    (5782, ('s', 15), 30, 16, "Header name"),
    (6262, 'b', 30, 1, "Copy whereto"),
    (6292, ('s', 36), 1, 0, "Gateway user"),
    (6329, 'b', 1, 0, "Undeliverable mail"),
    (6330, 'b', 1, 0, "Bounce small"),
    (6331, 'b', 1, 0, "Address type"),
    (6332, ('s', 36), 1, 0, "FTN username"),
    (6369, 'addr', 1, 0, "FTN address"),
    (6403, ('s', 255), 1, 0, "E-mail address"),
    (6659, 'b', 1, 0, "Send copy of part added to log?"),
    (6660, 'b', 1, 0, "CC: of AreaFix Forward Requests?"),
    (6661, ('raw', 14), 1, 0, "reserved 6661"),
    (6675, ('s', 25), 1, 0, "Time zone"),
    (6701, 'b', 1, 0, "Allow headers"),
    (6702, 'b', 1, 0, "Time slicing"),
    (6703, 'b', 1, 0, "Decode files"),
    (6704, ('s', 79), 1, 0, "Files path"),
    (6784, 'w', 1, 0, "Maximum rmail length"),
    (6786, 'b', 1, 0, "Minimum disk free"),
    (6787, ('s', 26), 1, 0, "Drives to check"),
    (6814, 'b', 1, 0, "Line wrap"),
    (6815, 'b', 1, 0, "Address completion"),
    (6816, 'b', 1, 0, "Message-ID to MSGID"),
    (6817, 'b', 1, 0, "UUCP filenames"),
    (6818, ('s', 79), 1, 0, "Editor rescan file"),
    (6898, 'b', 1, 0, "Organization to Origin"),
    (6899, 'b', 1, 0, "Quoted-printable"),
    (6900, ('s', 50), 1, 0, "SMTP forward"),
    (6951, 'b', 1, 0, "Cross-post limit"),
    (6952, ('raw', 80), 1, 0, "reserved 6952"),
    (7032, 'b', 1, 0, "Opus date format"),
    (7033, ('raw', 4), 1, 0, "reserved 7033"),
    (7037, 'b', 1, 0, "Kill after AreaFix"),
    (7038, ('raw', 26), 1, 0, "Colors"),
    (7064, ('s', 79), 1, 0, "reserved text 7064"),
    (7144, ('s', 3), 1, 0, "packet build extension"),
    (7148, 'b', 1, 0, "Empty tear-line"),
    (7149, ('raw', 1), 1, 0, "reserved 7149"),
    (7150, 'c', 1, 0, "Name separator 2"),
    (7151, 'b', 1, 0, "Transport limitation"),
    (7152, 'b', 1, 0, "ARCmail flag"),
    (7153, 'b', 1, 0, "Compression"),
    (7154, 'i32', 1, 0, "Max. PKT length"),
    (7158, 'i32', 1, 0, "Max. ARC length"),
    (7162, 'b', 1, 0, "Send format"),
    (7163, 'b', 1, 0, "Notify"),
    (7164, 'b', 1, 0, "UUCP Compression"),
    (7165, 'b', 1, 0, "Add batch header"),
    (7166, 'c', 1, 0, "Mail grade"),
    (7167, 'c', 1, 0, "News grade"),
    (7168, 'b', 1, 0, "Rescan days limit"),
    (7169, 'w', 1, 0, "Rescan message limit"),
    (7171, ('s', 79), 1, 0, "RFC bad path"),
    (7251, ('s', 79), 1, 0, "reserved text 7251"),
    (7331, 'b', 1, 0, "Spool mode"),
    (7332, ('s', 36), 5, 37, "Areafix name"),
]

ANY_TEXT = object()  # a value the installation chooses: any non-empty text

HEADER_NAMES = ["From:", "To:", "Subject:", "Date:", "Message-Id:", "Organization:", "From",
                "Path:", "Newsgroups:"] + [""] * 21
COLORS = bytes.fromhex("12311F1E1E081F4E2F7470F43F3E311A4F1770F01E303F1F3E1E")

# Defaults of a new installation, by offset; a list gives one value per element.
DEFAULTS = {
    0: "", 80: ANY_TEXT, 131: b"\0\0", 133: 1, 134: 8, 135: 0, 136: "", 216: "crvlink.log",
    296: [(0, 0, 0, 0, "")] * 100, 3696: [0] * 100, 3896: 0, 3897: 0, 3898: "", 3978: "",
    4058: "", 4138: 12000, 4142: 0, 4146: bytes(16), 4162: 0, 4163: 1, 4164: 1, 4165: "",
    4245: 0, 4246: "", 4326: 0, 4327: "", 4407: 0, 4408: "", 4488: 0, 4489: 0, 4490: 1,
    4491: 250, 4493: 10, 4495: 0, 4496: 1, 4497: "_", 4498: "", 4560: "", 4622: 0,
    4623: bytes(16), 4639: "", 4719: 200000, 4723: "", 4734: "", 4745: ANY_TEXT,
    4796: "Another Carvelink site !", 4857: [""] * 6,
    # the compression programs are the installation's choice (Linux commands)
    5163: ANY_TEXT, 5243: ANY_TEXT, 5323: ANY_TEXT, 5403: ANY_TEXT,
    5483: 12000, 5487: 12000, 5491: 0, 5492: 1, 5493: "fdrescan.now", 5573: "",
    5653: bytes(11), 5664: 0, 5665: "newsfix", 5676: 1, 5677: "crvlink.swp", 5757: 5,
    5758: 1, 5759: 1, 5760: 0, 5761: [1] * 21, 5782: HEADER_NAMES,
    6262: [1, 1, 1, 1] + [0] * 26, 6292: "UUCP", 6329: 0, 6330: 1, 6331: 0,
    6332: "Carvelink Administrator", 6369: (0, 0, 0, 0, ""), 6403: "", 6659: 1, 6660: 1,
    6661: b"\1" * 14, 6675: "GMT", 6701: 1, 6702: 1, 6703: 0, 6704: "", 6784: 0, 6786: 5,
    6787: "", 6814: 72, 6815: 2, 6816: 0, 6817: 1, 6818: "fmrescan.now", 6898: 0, 6899: 1,
    6900: "", 6951: 255, 6952: bytes(80), 7032: 0, 7033: bytes(4), 7037: 0, 7038: COLORS,
    7064: "", 7144: "qqq", 7148: 0, 7149: b"\0", 7150: " ", 7151: 0, 7152: 1, 7153: 4,
    7154: 0, 7158: 0, 7162: 0, 7163: 0, 7164: 0, 7165: 0, 7166: "A", 7167: "Z", 7168: 0,
    7169: 0, 7171: "", 7251: "", 7331: 0, 7332: ["Areafix", "", "", "", ""],
}


def read_field(rec, off, kind):
    if kind == 'b':
        return rec[off]
    if kind == 'c':
        return chr(rec[off])
    if kind == 'w':
        return struct.unpack_from("<H", rec, off)[0]
    if kind == 'i16':
        return struct.unpack_from("<h", rec, off)[0]
    if kind == 'i32':
        return struct.unpack_from("<i", rec, off)[0]
    if kind == 'addr':
        zone, net, node, point = struct.unpack_from("<4H", rec, off)
        n = min(rec[off + 8], 25)
        return (zone, net, node, point, rec[off + 9:off + 9 + n].decode("latin-1"))
    if kind[0] == 's':
        n = rec[off]
        if n > kind[1]:
            return ("too long", n)
        return rec[off + 1:off + 1 + n].decode("latin-1")
    if kind[0] == 'raw':
        return bytes(rec[off:off + kind[1]])
    raise ValueError(kind)


def pattern_value(off, kind):
    """The value the test puts into the field (or array element) that starts at Off."""
    if kind in ('b', 'c'):
        v = off & 0xFF
        return chr(v) if kind == 'c' else v
    if kind == 'w':
        return off & 0xFFFF
    if kind == 'i16':
        return off - 20000
    if kind == 'i32':
        return off * 1000 + 7
    if kind == 'addr':
        return (off & 0xFFFF, (off + 2) & 0xFFFF, (off + 4) & 0xFFFF, (off + 6) & 0xFFFF,
                "d%d" % off)
    if kind[0] == 's':
        return ("s%d" % off)[:kind[1]]
    if kind[0] == 'raw':
        return bytes((off + i) & 0xFF for i in range(kind[1]))
    raise ValueError(kind)


def print_fields(rec, names):
    status = 0
    for want in names:
        for off, kind, count, stride, name in FIELDS:
            labels = [name] if count == 1 else ["%s %d" % (name, k + 1) for k in range(count)]
            if want in labels:
                print("%s=%s" % (want, read_field(rec, off + labels.index(want) * stride, kind)))
                break
        else:
            print("no field named %r" % want)
            status = 1
    return status


def main():
    if len(sys.argv) >= 4 and sys.argv[1] == "field":
        data = open(sys.argv[2], "rb").read()
        return print_fields(data[HEAD_SIZE:HEAD_SIZE + RECORD_SIZE].ljust(RECORD_SIZE, b"\0"), sys.argv[3:])
    if len(sys.argv) != 3 or sys.argv[1] not in ("defaults", "pattern"):
        print(__doc__)
        return 2
    mode, path = sys.argv[1], sys.argv[2]
    data = open(path, "rb").read()
    errors = []
    if len(data) != HEAD_SIZE + RECORD_SIZE:
        errors.append("file size %d, expected %d" % (len(data), HEAD_SIZE + RECORD_SIZE))
    expected_head = bytes([len(HEAD)]) + HEAD + b"\x1a" * (24 - len(HEAD))
    if data[:25] != expected_head:
        errors.append("head %r, expected %r" % (data[:25], expected_head))
    rec = data[HEAD_SIZE:HEAD_SIZE + RECORD_SIZE].ljust(RECORD_SIZE, b"\0")

    # The table itself must cover the record exactly once.
    covered = 0
    for off, kind, count, stride, name in FIELDS:
        size = {'b': 1, 'c': 1, 'w': 2, 'i16': 2, 'i32': 4, 'addr': 34}.get(kind) if \
            isinstance(kind, str) else (kind[1] + 1 if kind[0] == 's' else kind[1])
        if off != covered:
            errors.append("table gap or overlap before %s at %d" % (name, off))
        covered = off + (count - 1) * stride + size if count > 1 else off + size
    if covered != RECORD_SIZE:
        errors.append("table ends at %d" % covered)

    for off, kind, count, stride, name in FIELDS:
        for k in range(count):
            o = off + k * stride
            got = read_field(rec, o, kind)
            if mode == "pattern":
                want = pattern_value(o, kind)
            else:
                want = DEFAULTS[off]
                if isinstance(want, list):
                    want = want[k]
            label = name if count == 1 else "%s %d" % (name, k + 1)
            if want is ANY_TEXT:
                if not isinstance(got, str) or not got:
                    errors.append("%s at %d: %r, expected a text" % (label, o, got))
            elif got != want:
                errors.append("%s at %d: %r, expected %r" % (label, o, got, want))
    for e in errors:
        print(e)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
