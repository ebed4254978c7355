#!/usr/bin/python3
"""Debian's Taylor uucp and inn2 as the systems that receive our UUCP jobs.

  receive SPOOL RECV SENDER      our published jobs in SPOOL (NAME.XQT, NAME.DAT, NAME.CMD) put
                                 under the remote names the command file's S lines give (for a
                                 job without one, the execute file's F line), as uucico would,
                                 into the spool of the uucp configuration in RECV, then its uuxqt
                                 runs them
  receive-queue SPOOL RECV SENDER  the same for what Taylor's uux queued in SPOOL (its C. files)
  rmail-calls RECV               each rmail call of RECV's uuxqt ("=== call"): its arguments
                                 ("ARG " lines), the From_ line of its standard input ("FROM_ "
                                 line) and the message as python's email (policy.default) reads it
  inn-start DIR GROUP...         a private innd on a free 127.0.0.1 port serving GROUP...; RECV's
                                 rnews is then inn's rnews feeding it; prints the port
  inn-stop DIR
  inn-read PORT GROUP            every article of GROUP ("=== article") as python's email reads it

RECV's rmail stores its arguments and input; its rnews is inn's when RECV/innconf names an
inn.conf, else it stores its input too.
"""
import email
import email.policy
import os
import pwd
import shutil
import socket
import subprocess
import sys
import time


def chown_tree(path, user):
    pw = pwd.getpwnam(user)
    for root, dirs, files in os.walk(path):
        os.chown(root, pw.pw_uid, pw.pw_gid)
        for f in files:
            os.chown(os.path.join(root, f), pw.pw_uid, pw.pw_gid)


def write(path, text, mode=0o644):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)


def setup_receiver(recv, sender):
    recv = os.path.abspath(recv)
    if os.path.exists(os.path.join(recv, "config")):
        return recv
    for sub in ("spool", "pub", "lock", "bin", "out"):
        os.makedirs(os.path.join(recv, sub), exist_ok=True)
    write(os.path.join(recv, "config"), "".join(f"{k} {os.path.join(recv, v)}\n" for k, v in (
        ("spool", "spool"), ("pubdir", "pub"), ("logfile", "Log"), ("statfile", "Stats"),
        ("debugfile", "Debug"), ("sysfile", "sys"), ("portfile", "port"), ("dialfile", "dial"),
        ("lockdir", "lock"))) + "nodename farsys\n")
    write(os.path.join(recv, "sys"), f"system {sender}\ncall-login *\ncall-password *\ntime any\n"
          f"commands rmail rnews\ncommand-path {recv}/bin\n")
    for f in ("port", "dial"):
        write(os.path.join(recv, f), "")
    out = os.path.join(recv, "out")
    capture = ("#!/bin/sh\nn=$$\n/usr/bin/printf '%s\\n' \"$@\" > " + out + "/$n.args.tmp\n"
               "/bin/cat > " + out + "/$n.in && /bin/mv " + out + "/$n.args.tmp " + out + "/$n.args\n")
    write(os.path.join(recv, "bin", "rmail"), capture, 0o755)
    innconf = os.path.join(recv, "innconf")
    if os.path.exists(innconf):
        with open(innconf) as f:
            conf = f.read().strip()
        write(os.path.join(recv, "bin", "rnews"),
              f"#!/bin/sh\nINNCONF={conf}\nexport INNCONF\nexec /usr/lib/news/bin/rnews\n", 0o755)
    else:
        write(os.path.join(recv, "bin", "rnews"), capture.replace(".args", ".news"), 0o755)
    chown_tree(recv, "uucp")
    os.chmod(out, 0o777)
    return recv


def place(recv, sender, remote, source):
    """A received file as uucico stores it: X. and D. files in the sender's spool."""
    kind = "X." if remote.startswith("X.") else "D."
    d = os.path.join(recv, "spool", sender, kind)
    os.makedirs(d, exist_ok=True)
    shutil.copyfile(source, os.path.join(d, remote))


def run_uuxqt(recv, sender):
    chown_tree(os.path.join(recv, "spool"), "uucp")
    # As uucico starts it: the uucp user with its groups (inn's rnews runs for group uucp only).
    r = subprocess.run(["runuser", "-u", "uucp", "--", "/usr/sbin/uuxqt", "-I", os.path.join(recv, "config")])
    log = open(os.path.join(recv, "Log")).read() if os.path.exists(os.path.join(recv, "Log")) else ""
    sys.stdout.write(log)
    failed = os.path.isdir(os.path.join(recv, "spool", ".Failed")) and any(
        files for _, _, files in os.walk(os.path.join(recv, "spool", ".Failed")))
    return 1 if r.returncode != 0 or failed or "ERROR" in log else 0


def receive(spool, recv, sender):
    recv = setup_receiver(recv, sender)
    for name in sorted(os.listdir(spool)):
        if not name.endswith(".XQT"):
            continue
        stem = os.path.join(spool, name[:-4])
        cmd = stem + ".CMD"
        if os.path.exists(cmd):
            for line in open(cmd, encoding="latin-1").read().splitlines():
                w = line.split(" ")
                if w[0] == "S":
                    place(recv, sender, w[2], os.path.join(spool, w[1]))
        else:
            fline = [l for l in open(stem + ".XQT", encoding="latin-1").read().splitlines() if l.startswith("F ")]
            remote = fline[0][2:]
            place(recv, sender, remote, stem + ".DAT")
            place(recv, sender, "X." + remote[2:], stem + ".XQT")
    return run_uuxqt(recv, sender)


def receive_queue(spool, recv, sender):
    """Taylor's sending spool: C. files with S (file) and E (execute) lines, data in D./."""
    recv = setup_receiver(recv, sender)
    n = 0
    for root, _, files in os.walk(spool):
        for f in sorted(files):
            if not f.startswith("C."):
                continue
            for line in open(os.path.join(root, f), encoding="latin-1").read().splitlines():
                w = line.split(" ")
                src = os.path.join(os.path.dirname(root), "D.", w[5] if "C" in w[4] else w[1])
                if w[0] == "S":
                    place(recv, sender, w[2], src)
                elif w[0] == "E":
                    n += 1
                    place(recv, sender, w[2], src)
                    command = " ".join(w[9:])
                    xname = os.path.join(recv, "x%d" % n)
                    write(xname, f"U {w[3]} {sender}\nF {w[2]}\nI {w[2]}\nC {command}\n")
                    place(recv, sender, "X." + w[2][2:], xname)
    return run_uuxqt(recv, sender)


def parse(data):
    return email.message_from_bytes(data, policy=email.policy.default)


def message_text(msg):
    """The message's header fields as python's email reads them ("Name: value", one a line),
    "--- body" and the text of its body."""
    body = msg.get_body(preferencelist=("plain",))
    text = "".join(f"{k}: {v}\n" for k, v in msg.items())
    return text + "--- body\n" + (body.get_content() if body is not None else msg.get_payload())


def rmail_calls(recv):
    out = os.path.join(recv, "out")
    for f in sorted(os.listdir(out)):
        if not f.endswith(".args"):
            continue
        args = open(os.path.join(out, f), "rb").read().decode("latin-1").split("\n")[:-1]
        data = open(os.path.join(out, f[:-5] + ".in"), "rb").read()
        first, _, rest = data.partition(b"\n")
        sys.stdout.write("=== call\n" + "".join(f"ARG {a}\n" for a in args) + "FROM_ " +
                         first.decode("latin-1") + "\n" + message_text(parse(rest)))
    return 0


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    p = s.getsockname()[1]
    s.close()
    return p


def inn_start(d, groups):
    d = os.path.abspath(d)
    subs = ("etc", "spool/articles", "spool/overview", "spool/incoming", "spool/outgoing", "spool/archive",
            "db", "run", "log", "tmp", "http")
    for s in subs:
        os.makedirs(os.path.join(d, s), exist_ok=True)
    for f in ("incoming.conf", "storage.conf", "readers.conf", "expire.ctl", "control.ctl", "distributions",
              "moderators", "subscriptions", "localgroups", "nocem.ctl", "distrib.pats", "inn-secrets.conf"):
        if os.path.exists("/etc/news/" + f):
            shutil.copyfile("/etc/news/" + f, os.path.join(d, "etc", f))
    port = free_port()
    paths = {"pathetc": "etc", "pathspool": "spool", "patharticles": "spool/articles",
             "pathoverview": "spool/overview", "pathincoming": "spool/incoming", "pathoutgoing": "spool/outgoing",
             "patharchive": "spool/archive", "pathdb": "db", "pathrun": "run", "pathlog": "log",
             "pathtmp": "tmp", "pathhttp": "http"}
    conf = "".join(f"{k}: {os.path.join(d, v)}\n" for k, v in paths.items())
    conf += (f"pathhost: testnews.example\ndomain: example.net\npathnews: /usr/lib/news\n"
             f"pathbin: /usr/lib/news/bin\novmethod: tradindexed\nhismethod: hisv6\nport: {port}\n"
             f"nnrpdpostport: {port}\nbindaddress: 127.0.0.1\nserver: 127.0.0.1\nenableoverview: true\n"
             "wireformat: true\ndoinnwatch: false\npgpverify: false\ndocnfsstat: false\nmaxartsize: 0\n"
             "artcutoff: 0\nnnrpdloadlimit: 0\nmta: \"/bin/true %s\"\nmailcmd: /bin/true\n"
             "organization: \"Test\"\nlogcycles: 0\n")
    write(os.path.join(d, "etc", "inn.conf"), conf)
    write(os.path.join(d, "etc", "newsfeeds"), "ME:*::\n")
    write(os.path.join(d, "db", "active"), "control 0000000000 0000000001 n\ncontrol.cancel 0000000000 0000000001 n\n"
          "junk 0000000000 0000000001 n\n" + "".join(f"{g} 0000000000 0000000001 y\n" for g in groups))
    write(os.path.join(d, "db", "newsgroups"), "")
    write(os.path.join(d, "db", "history"), "")
    chown_tree(d, "news")
    env = dict(os.environ, INNCONF=os.path.join(d, "etc", "inn.conf"))
    subprocess.run(["su", "news", "-s", "/bin/sh", "-c", "cd " + d + "/db && /usr/lib/news/bin/makedbz -i -o"],
                   env=env, check=True)
    log = open(os.path.join(d, "innd.out"), "w")
    subprocess.Popen(["/usr/lib/news/bin/innd", "-f"], env=env, stdout=log, stderr=log, stdin=subprocess.DEVNULL,
                     start_new_session=True)
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            print(port)
            return 0
        except OSError:
            time.sleep(0.1)
    return 1


def inn_stop(d):
    pidfile = os.path.join(os.path.abspath(d), "run", "innd.pid")
    try:
        pid = int(open(pidfile).read().strip())
    except (OSError, ValueError):
        return 0
    env = dict(os.environ, INNCONF=os.path.join(os.path.abspath(d), "etc", "inn.conf"))
    subprocess.run(["/usr/lib/news/bin/ctlinnd", "-s", "-t", "5", "shutdown", "test done"], env=env)
    for _ in range(50):
        try:
            os.kill(pid, 0)
        except OSError:
            return 0
        time.sleep(0.1)
    try:
        os.kill(pid, 9)
    except OSError:
        pass
    return 0


class Nntp:
    def __init__(self, port):
        self.s = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.f = self.s.makefile("rb")
        self.line()

    def line(self):
        return self.f.readline().decode("latin-1").rstrip("\r\n")

    def cmd(self, c):
        self.s.sendall(c.encode() + b"\r\n")
        return self.line()

    def block(self):
        lines = []
        while True:
            raw = self.f.readline()
            if raw in (b".\r\n", b""):
                return b"".join(lines)
            if raw.startswith(b".."):
                raw = raw[1:]
            lines.append(raw[:-2] + b"\n" if raw.endswith(b"\r\n") else raw)


def inn_read(port, group):
    n = Nntp(port)
    n.cmd("MODE READER")
    r = n.cmd("GROUP " + group).split(" ")
    if r[0] == "211":
        for num in range(int(r[2]), int(r[3]) + 1):
            if n.cmd("ARTICLE %d" % num).startswith("220"):
                sys.stdout.write("=== article\n" + message_text(parse(n.block())))
    n.cmd("QUIT")
    return 0


def main(a):
    if a[0] == "receive":
        return receive(a[1], a[2], a[3])
    if a[0] == "receive-queue":
        return receive_queue(a[1], a[2], a[3])
    if a[0] == "rmail-calls":
        return rmail_calls(a[1])
    if a[0] == "inn-start":
        return inn_start(a[1], a[2:])
    if a[0] == "inn-stop":
        return inn_stop(a[1])
    if a[0] == "inn-read":
        return inn_read(int(a[1]), a[2])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
