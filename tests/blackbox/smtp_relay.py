"""A mail server for the node's delivery client to talk to: aiosmtpd (an
independent SMTP implementation) on 127.0.0.1 at the port given, run by the
system's python3 (which has the Debian package). Recipients whose local part
is "tempfail" get 450, "reject" 550, others 250. Every RCPT and every
accepted mail is written to the journal file as one JSON line:
{"conn": n, "rcpt": address, "code": c} or
{"conn": n, "from": sender, "to": [..], "text": "..."}.
Prints "ready" once it listens.

    python3 smtp_relay.py PORT JOURNAL"""

import asyncio
import itertools
import json
import sys

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP

COUNTER = itertools.count(1)


class Journal:
    def __init__(self, path):
        self.path = path

    def add(self, record):
        with open(self.path, "a") as f:
            f.write(json.dumps(record) + "\n")


class Handler:
    def __init__(self, journal):
        self.journal = journal

    async def handle_HELO(self, server, session, envelope, hostname):
        session.host_name = hostname
        session.conn = next(COUNTER)
        return "250 relay.example"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        local = address.split("@")[0].lower()
        code = 450 if local == "tempfail" else 550 if local == "reject" else 250
        self.journal.add({"conn": getattr(session, "conn", 0), "rcpt": address, "code": code})
        if code == 450:
            return "450 Mailbox busy, try later"
        if code == 550:
            return "550 No such user here"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.journal.add({"conn": getattr(session, "conn", 0), "from": envelope.mail_from,
                          "to": envelope.rcpt_tos,
                          "text": envelope.original_content.decode("latin-1")})
        return "250 Message accepted"


def main():
    port, journal = int(sys.argv[1]), Journal(sys.argv[2])
    controller = Controller(Handler(journal), hostname="127.0.0.1", port=port)
    controller.start()
    print("ready", flush=True)
    try:
        sys.stdin.read()  # until the test closes our input
    finally:
        controller.stop()


if __name__ == "__main__":
    main()
