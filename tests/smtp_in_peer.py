#!/usr/bin/python3
# An SMTP server (aiosmtpd) on 127.0.0.1 and a port the kernel chose, whose handler writes each
# message it accepts as an SMTP-In job into JOBDIR: NAME.LCK while it writes, then NAME.TXT (the
# message) and NAME.WRK (one "TO:" line per envelope recipient), then the lock goes. The mails
# of MAILS (a JSON list of {"from", "to": [...], "data"}) are sent to it with smtplib; it prints
# the job names in the order written.
#
#   smtp_in_peer.py JOBDIR MAILS.json
import asyncio
import itertools
import json
import os
import smtplib
import socket
import sys
import threading

from aiosmtpd.smtp import SMTP

jobdir, mails = sys.argv[1], json.load(open(sys.argv[2]))
counter = itertools.count(1)
written = []


class JobWriter:
    async def handle_DATA(self, server, session, envelope):
        name = "SMTP%04d" % next(counter)
        base = os.path.join(jobdir, name)
        with open(base + ".LCK", "w"):
            pass
        data = envelope.original_content or envelope.content
        with open(base + ".TXT", "wb") as f:
            f.write(data.replace(b"\r\n", b"\n"))
        with open(base + ".WRK", "w") as f:
            for rcpt in envelope.rcpt_tos:
                f.write("TO: <%s>\n" % rcpt)
        os.unlink(base + ".LCK")
        written.append(name)
        return "250 Message accepted for delivery"


sock = socket.socket()
sock.bind(("127.0.0.1", 0))
sock.listen(8)
port = sock.getsockname()[1]
loop = asyncio.new_event_loop()
ready = threading.Event()


def serve():
    asyncio.set_event_loop(loop)
    server = loop.run_until_complete(loop.create_server(lambda: SMTP(JobWriter()), sock=sock))
    ready.set()
    loop.run_forever()
    server.close()


thread = threading.Thread(target=serve, daemon=True)
thread.start()
ready.wait()
with smtplib.SMTP("127.0.0.1", port) as client:
    for m in mails:
        client.sendmail(m["from"], m["to"], m["data"].encode("latin-1"))
loop.call_soon_threadsafe(loop.stop)
thread.join(5)
print(" ".join(written))
