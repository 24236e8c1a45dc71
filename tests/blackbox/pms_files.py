"""Helpers of the mailbox tests: the messages a node has stored (its PMS
directory's message files) and a wait for a condition."""

import os
import time


def message_files(node):
    """{number: (header words, subject, body)} of the node's stored messages.

    A new message's file is created exclusively (that claims its number)
    and then written, so a file read at that moment may still be empty or
    lack its subject line: such a file is left out until it is written."""
    out = {}
    pms = node.path("PMS")
    for name in os.listdir(pms):
        if name.isdigit():
            with open(os.path.join(pms, name), "rb") as f:
                text = f.read().decode("latin-1")
            if text.count("\n") < 2:
                continue
            header, subject, body = text.split("\n", 2)
            out[int(name)] = (header.split(), subject, body)
    return out


def wait_for(predicate, timeout=60.0, what="condition"):
    """The first true value of predicate(), polled until the timeout."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError("no %s within %ss" % (what, timeout))
