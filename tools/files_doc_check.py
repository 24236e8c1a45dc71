#!/usr/bin/env python3
"""Fails when the node's sources name a .SYS or .CFG file that docs/files.md
(or, for QUARNEL.CFG, docs/configuration.md) does not describe.

    files_doc_check.py <source root>

A file name is a string literal of the sources that is a path ending in
.SYS or .CFG ("FWD.SYS", "MAIL/SMTP.CFG", "CTEXT%d.SYS"); a number
written into the name ("%d") is shown as n in the reference (CTEXTn.SYS).
"""
import os
import re
import sys

NAME = re.compile(r'"([A-Za-z0-9_%/\\]+\.(?:SYS|CFG|sys|cfg))"')


def names_in_sources(src):
    names = {}
    for folder, _, files in os.walk(src):
        for f in files:
            if not f.endswith((".cpp", ".h")):
                continue
            path = os.path.join(folder, f)
            with open(path, encoding="utf-8", errors="replace") as fh:
                for number, line in enumerate(fh, 1):
                    for m in NAME.finditer(line):
                        name = m.group(1).replace("\\", "/").replace("%d", "n").upper()
                        names.setdefault(name, "%s:%d" % (os.path.relpath(path, src), number))
    return names


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    docs = ""
    for doc in ("files.md", "configuration.md"):
        with open(os.path.join(root, "docs", doc), encoding="utf-8") as fh:
            docs += fh.read().upper()
    missing = {n: at for n, at in names_in_sources(os.path.join(root, "src")).items() if n not in docs}
    for name, at in sorted(missing.items()):
        print("docs/files.md: %s (read at src/%s) is not described" % (name, at))
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
