"""The whole share matrix: every attacker kind on both TCP stacks, with
every honest kind beside it (tests/blackbox/share_matrix.py), a node run
for each of the two honest groups of a cell. Prints a line per honest
kind as each cell ends, then the table again with the cells that miss
the bar (90 %, no session at work closed) marked, and how many there
are; asserts nothing.

Run as root:
  python3 bench/share_matrix.py [--seconds 60] [--jobs 2] [--only WORD]
                                [--stack host|own] [qnwin]
qnwin defaults to the Debug build's (build-test/src/qnwin). --jobs runs
that many cells at once (each in namespaces of its own; the figures of
cells that run together may lose some of their margin on a loaded
machine); --only keeps the cells whose attacker's name holds WORD, --group
the honest group whose name holds its word ("logins", "services"), --stack
the cells of one TCP stack (the host's or the node's own). Takes
about 2 x (seconds + 40) s a cell: 24 cells."""

import argparse
import os
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import bench_node  # noqa: F401 (sets the path)
from qnnode import Node  # noqa: E402
import share_matrix as sm  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--jobs", type=int, default=1)
    ap.add_argument("--only", default="")
    ap.add_argument("--group", default="", help="only the honest group of this name")
    ap.add_argument("--stack", choices=("host", "own"), help="only the cells of this TCP stack")
    ap.add_argument("qnwin", nargs="?",
                    default=os.path.join(bench_node.HERE, "..", "build-test", "src", "qnwin"))
    args = ap.parse_args()
    os.environ["QNWIN"] = os.path.abspath(args.qnwin)
    os.environ.setdefault("QN_SOURCE_DIR", os.path.join(bench_node.HERE, ".."))
    stacks = (args.stack,) if args.stack else ("host", "own")
    cells = [(stack, a.name) for a in sm.ATTACKERS for stack in stacks if args.only in a.name]
    printing = threading.Lock()

    def out(text):
        with printing:
            print(text, flush=True)

    def one(cell):
        nodes = []

        def make_node(*a, **kw):
            n = Node(*a, **kw)
            nodes.append(n)
            return n

        t0 = time.monotonic()
        try:
            rows = sm.run_cell(make_node, cell[0], cell[1], args.seconds, out=out,
                               groups=[g for g in sm.GROUPS if args.group in g[0]])
        except Exception as e:  # a cell that breaks is reported, the rest go on
            out("%s %s: the cell broke: %r" % (cell[0], cell[1], e))
            rows = [(cell[0], cell[1], "(the cell)", 0, 1, False)]
        finally:
            for n in nodes:
                n.kill()
        out("  %s %s took %.0f s" % (cell[0], cell[1], time.monotonic() - t0))
        return rows

    with ThreadPoolExecutor(max_workers=args.jobs) as pool:
        results = list(pool.map(one, cells))
    print("\nThe share matrix, %.0f s a cell, the chat user typing every %.0f s:"
          % (args.seconds, sm.interval(args.seconds)))
    for (stack, name), rows in zip(cells, results):
        if not rows:
            print("%s %s: not run (%s)" % (stack, name, sm.ATTACKER[name].note))
        for r in rows:
            print(sm.line(r))
    missed = [r for rows in results for r in rows if sm.failed(r)]
    print("\n%d of %d lines miss the bar" % (len(missed), sum(map(len, results))))
    return 0


if __name__ == "__main__":
    sys.exit(main())
