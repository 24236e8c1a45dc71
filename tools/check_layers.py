#!/usr/bin/env python3
"""Checks that no layer library calls into a layer above it.

The include roots stop upward includes at compile time; this catches the
other way round, a declaration written by hand for a symbol that an upper
layer defines. Reads the layer order from the qn_layer() lines of
src/CMakeLists.txt and the symbols from the built static libraries.

usage: check_layers.py SOURCE_DIR LIBRARY_DIR
"""
import re
import subprocess
import sys


def layer_order(cmake_file):
    below = {}
    for m in re.finditer(r'^qn_layer\((\w+)(?:\s+BELOW\s+([\w\s]+))?\)', open(cmake_file).read(), re.M):
        below[m.group(1)] = (m.group(2) or '').split()
    return below


def symbols(lib, flag):
    out = subprocess.run(['nm', '-C', flag, lib], capture_output=True, text=True, check=True).stdout
    if flag == '-u':
        return {line.split(None, 1)[1] for line in out.splitlines() if line.strip().startswith('U ')}
    return {m.group(1) for m in re.finditer(r'^[0-9a-f]+ [TDBRVW] (.*)$', out, re.M)}


def main():
    source, libdir = sys.argv[1], sys.argv[2]
    below = layer_order(source + '/src/CMakeLists.txt')

    def visible(name):
        seen = {name}
        for dep in below[name]:
            seen |= visible(dep)
        return seen

    defined = {l: symbols('%s/libqn_%s.a' % (libdir, l), '--defined-only') for l in below}
    bad = 0
    for layer in below:
        for sym in sorted(symbols('%s/libqn_%s.a' % (libdir, layer), '-u')):
            owners = [l for l in below if sym in defined[l]]
            if owners and not any(o in visible(layer) for o in owners):
                print('%s calls %s, defined in %s above it' % (layer, sym, ', '.join(owners)))
                bad += 1
    print('%d upward references' % bad)
    return 1 if bad else 0


if __name__ == '__main__':
    sys.exit(main())
