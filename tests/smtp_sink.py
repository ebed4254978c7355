#!/usr/bin/python3
"""An SMTP server (Debian's aiosmtpd) on 127.0.0.1 and a port the kernel chooses, for one message.

Usage: smtp_sink.py DIR. Writes DIR/port once it listens. When a message has been received writes
DIR/envelope (the MAIL FROM address, then one RCPT TO address per line) and DIR/message (the data
as received), then ends. Ends with status 2 when nothing arrives within 60 seconds.
"""
import asyncio
import os
import sys

from aiosmtpd.smtp import SMTP


def write(path, data):
    with open(path + ".tmp", "wb") as f:
        f.write(data)
    os.rename(path + ".tmp", path)


class Handler:
    def __init__(self, out, done):
        self.out = out
        self.done = done

    async def handle_DATA(self, server, session, envelope):
        lines = [envelope.mail_from] + list(envelope.rcpt_tos)
        write(os.path.join(self.out, "message"), envelope.original_content or envelope.content)
        write(os.path.join(self.out, "envelope"), ("\n".join(lines) + "\n").encode("latin-1"))
        self.done.set()
        return "250 OK"


async def main():
    out = sys.argv[1]
    done = asyncio.Event()
    loop = asyncio.get_running_loop()
    server = await loop.create_server(lambda: SMTP(Handler(out, done), hostname="localhost"), "127.0.0.1", 0)
    write(os.path.join(out, "port"), str(server.sockets[0].getsockname()[1]).encode())
    try:
        await asyncio.wait_for(done.wait(), 60)
    except asyncio.TimeoutError:
        sys.exit(2)
    # Lets the client's QUIT be answered.
    await asyncio.sleep(0.3)
    server.close()


asyncio.run(main())
