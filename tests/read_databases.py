#!/usr/bin/env python3
"""Independent reader of the record databases and config.tdb of a system directory.

Prints one line per file and per record, fields as key=value separated by tabs, decoded with
struct at the documented offsets (nothing shared with the C++ code).

usage: read_databases.py SYSTEM_DIR
"""
import os
import struct
import sys

HEAD = 26


def pstr(buf, off, maxlen):
    n = min(buf[off], maxlen)
    return buf[off + 1:off + 1 + n].decode('latin-1')


def addr(buf, off):
    zone, net, node, point = struct.unpack_from('<4H', buf, off)
    dom = pstr(buf, off + 8, 25)
    return '%d:%d/%d.%d@%s' % (zone, net, node, point, dom)


def emit(kind, *pairs):
    print('\t'.join([kind] + ['%s=%s' % (k, v) for k, v in pairs]))


def head_info(data):
    if len(data) < 25:
        return [('head', 'NONE')]
    n = data[0]
    text = data[1:1 + min(n, 24)].decode('latin-1')
    pad = all(b == 0x1A for b in data[1 + n:25])
    return [('headlen', n), ('head', text), ('pad', 'ok' if pad else 'bad')]


def areas(data):
    size = 648
    for i in range((len(data) - HEAD) // size if len(data) >= HEAD else 0):
        r = data[HEAD + i * size:HEAD + (i + 1) * size]
        emit('area', ('nr', i + 1), ('deleted', r[0]), ('type', r[1]),
             ('rfc', pstr(r, 2, 60)), ('ftn', pstr(r, 63, 60)), ('comment', pstr(r, 124, 60)),
             ('groups', r[185:201].hex()), ('first', struct.unpack_from('<H', r, 201)[0]),
             ('originaka', r[203]), ('seenby', r[204:217].hex()), ('passive', r[217]),
             ('allowpassive', r[218]), ('originkind', r[219]), ('origin', pstr(r, 220, 61)),
             ('basetype', r[282]), ('basepath', pstr(r, 283, 79)),
             ('keepdays', struct.unpack_from('<h', r, 363)[0]),
             ('maxmsg', struct.unpack_from('<h', r, 365)[0]), ('moderated', r[367]),
             ('moderator', pstr(r, 368, 50)), ('decode', r[419]), ('filespath', pstr(r, 420, 79)),
             ('mandatory', r[500]), ('rules', pstr(r, 501, 79)),
             ('dupe', struct.unpack_from('<I', r, 581)[0]), ('dupeweeks', r[585]),
             ('charset_u', pstr(r, 586, 30)), ('charset_f', pstr(r, 617, 30)))


def users(data):
    size = 511
    for i in range((len(data) - HEAD) // size if len(data) >= HEAD else 0):
        r = data[HEAD + i * size:HEAD + (i + 1) * size]
        pairs = [('nr', i + 1), ('deleted', r[0]), ('type', r[1]), ('org', pstr(r, 2, 60)),
                 ('groups', r[63:79].hex()), ('passive', r[79]), ('password', pstr(r, 80, 20)),
                 ('special', r[101]), ('create', r[102]), ('subdomains', r[103]),
                 ('first', struct.unpack_from('<H', r, 104)[0]), ('sysname', pstr(r, 106, 10)),
                 ('domain1', pstr(r, 117, 50)), ('domain2', pstr(r, 168, 50)),
                 ('domain3', pstr(r, 219, 50))]
        t = r[1]
        if t == 0:
            pairs += [('address', addr(r, 270)), ('sysop', pstr(r, 304, 50)),
                      ('pktpassword', pstr(r, 355, 8)), ('compression', r[364]),
                      ('packetlimit', struct.unpack_from('<I', r, 365)[0]), ('sendformat', r[369]),
                      ('arcday', r[370]), ('arcindex', r[371]), ('exportaka', r[372]),
                      ('decode', r[373]), ('archivelimit', struct.unpack_from('<I', r, 374)[0]),
                      ('tunnel', pstr(r, 378, 50)), ('notify', r[429]), ('pktformat', r[430]),
                      ('outbound', pstr(r, 431, 79))]
        elif t == 1:
            pairs += [('compress', r[270]), ('batchheader', r[271]), ('mailgrade', chr(r[272])),
                      ('newsgrade', chr(r[273])), ('gigot', r[274]), ('notify', r[275])]
        elif t == 2:
            pairs += [('returnsystem', pstr(r, 270, 10)), ('searchpath', pstr(r, 281, 79))]
        elif t in (3, 5, 6):
            pairs += [('inpath', pstr(r, 270, 79)), ('outpath', pstr(r, 350, 79))]
            if t == 5:
                pairs += [('systemaka', r[430]),
                          ('fakeaka', '%d:%d/%d' % struct.unpack_from('<3H', r, 431)),
                          ('pktext', pstr(r, 437, 3)), ('keepseenby', r[441])]
            if t == 6:
                pairs += [('envelope', pstr(r, 430, 25)), ('single', pstr(r, 456, 50)),
                          ('soupmode', r[507])]
        elif t == 4:
            pairs += [('mailbox', pstr(r, 270, 79)), ('single', pstr(r, 350, 50)),
                      ('separator', pstr(r, 401, 15)), ('envelope', pstr(r, 417, 25))]
        elif t == 7:
            pairs += [('queue', pstr(r, 270, 79)), ('source', pstr(r, 350, 50))]
        emit('user', *pairs)


def subscr(data):
    size = 12
    for i in range((len(data) - HEAD) // size if len(data) >= HEAD else 0):
        v = struct.unpack_from('<6H', data, HEAD + i * size)
        emit('subscr', ('nr', i + 1), ('next', v[0]), ('entries', ','.join(str(x) for x in v[1:])))


def groups(data):
    size = 63
    for i in range((len(data) - HEAD) // size if len(data) >= HEAD else 0):
        r = data[HEAD + i * size:HEAD + (i + 1) * size]
        emit('group', ('nr', i + 1), ('len', r[0]), ('descr', pstr(r, 0, 60)), ('aka', r[61]),
             ('readonly', r[62]))


def listusers(data):
    size = 158
    for i in range((len(data) - HEAD) // size if len(data) >= HEAD else 0):
        r = data[HEAD + i * size:HEAD + (i + 1) * size]
        emit('listuser', ('nr', i + 1), ('kind', r[0]), ('list', struct.unpack_from('<H', r, 1)[0]),
             ('address', addr(r, 3)), ('name', pstr(r, 37, 50)), ('email', pstr(r, 88, 50)),
             ('access', r[139]), ('subscribed', struct.unpack_from('<I', r, 140)[0]),
             ('confirmed', struct.unpack_from('<I', r, 144)[0]),
             ('asked', struct.unpack_from('<I', r, 148)[0]), ('state', r[152]),
             ('code', struct.unpack_from('<I', r, 153)[0]), ('own', r[157]))


def mailing_list(r):
    emit('mailinglist', ('id', struct.unpack_from('<H', r, 0)[0]), ('name', pstr(r, 2, 30)),
         ('nameinsubject', r[237]), ('aka', r[238]), ('listaddress', r[239]), ('domain', r[240]),
         ('access', r[241]),
         ('confirmdays', r[242]), ('area', pstr(r, 252, 60)), ('areatolist', r[313]),
         ('listtoarea', r[314]), ('usenumbers', r[315]), ('lastnumber', struct.unpack_from('<I', r, 316)[0]))


METHODS = ['ARC', 'ARJ', 'LZH', 'PAK', 'ZIP', 'ZOO', 'RAR', 'OP1']


def archivers(r):
    pairs = [(m, pstr(r, 80 * i, 79)) for i, m in enumerate(METHODS)]
    pairs += [('UN' + m, pstr(r, 640 + 80 * i, 79)) for i, m in enumerate(METHODS)]
    emit('archivers', *pairs, ('GUS', pstr(r, 1280, 79)))


def areafix_forward(r):
    emit('areafixforward', ('uplink', addr(r, 0)), ('unconditional', r[34]), ('listpath', pstr(r, 35, 50)),
         ('listtype', r[86]), ('manager', pstr(r, 87, 10)), ('password', pstr(r, 98, 10)),
         ('group', r[109]), ('addplus', r[110]), ('exportaka', r[111]))


def newsfix_forward(r):
    emit('newsfixforward', ('uplink', pstr(r, 0, 10)), ('listing', pstr(r, 11, 49)), ('group', r[61]))


def filter_rec(r):
    emit('filter', ('kinds', r[0]), ('direction', r[1]), ('part', r[2]), ('search', pstr(r, 3, 80)),
         ('action', r[84]), ('addnote', r[85]), ('addresstype', r[86]), ('name', pstr(r, 87, 50)),
         ('address', addr(r, 138)), ('email', pstr(r, 172, 50)), ('argument', pstr(r, 223, 80)))


# Records of each kind with the data length they must have.
FLEX_READERS = {0x0001: (1360, archivers), 0x0002: (1360, archivers), 0x0006: (1360, archivers),
                0x0007: (1360, archivers), 0x0004: (62, newsfix_forward), 0x0005: (112, areafix_forward),
                0x0101: (304, filter_rec), 0x0201: (320, mailing_list)}


def flex(data):
    emit('flexhead', ('ok', 1 if data[:26] == b'Carvelink Flex Config v01\x1a' else 0))
    pos = 26
    while pos + 4 <= len(data):
        length, kind = struct.unpack_from('<2H', data, pos)
        emit('flexrec', ('pos', pos), ('kind', '%04X' % kind), ('len', length))
        if length < 4:
            break
        size, reader = FLEX_READERS.get(kind, (None, None))
        if reader and length == size + 4 and pos + length <= len(data):
            reader(data[pos + 4:pos + length])
        pos += length


FILES = [('areabase.tdb', areas), ('subscrip.tdb', subscr), ('userbase.tdb', users),
         ('grpdescr.tdb', groups), ('listuser.tdb', listusers)]


def main():
    sysdir = sys.argv[1]
    for name, reader in FILES + [('crvcfg.tdb', None)]:
        path = os.path.join(sysdir, name)
        if not os.path.exists(path):
            emit('file', ('name', name), ('missing', 1))
            continue
        with open(path, 'rb') as f:
            data = f.read()
        mode = os.stat(path).st_mode & 0o777
        emit('file', ('name', name), ('size', len(data)), ('mode', '%o' % mode), *head_info(data))
        if reader:
            reader(data)
    path = os.path.join(sysdir, 'config.tdb')
    if os.path.exists(path):
        with open(path, 'rb') as f:
            data = f.read()
        emit('file', ('name', 'config.tdb'), ('size', len(data)),
             ('mode', '%o' % (os.stat(path).st_mode & 0o777)))
        flex(data)


if __name__ == '__main__':
    main()
