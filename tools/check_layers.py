#!/usr/bin/env python3
"""Checks that no layer library calls into a layer above it.

The include roots stop upward includes at compile time, except one way
round them: a quoted include is looked up beside the including file first,
so "../session/command.h" compiles anywhere. The sources' includes are read
here: a quoted include that climbs out of its folder or starts at the root,
or names the folder of a layer the file's own layer may not use, is an
error. The symbols catch the other way round, a declaration written by hand
for a symbol that an upper layer defines. Reads the layer order from the
qn_layer() lines of src/CMakeLists.txt and the symbols from the built
static libraries.

usage: check_layers.py SOURCE_DIR LIBRARY_DIR
"""
import os
import re
import subprocess
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]*)"', re.M)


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


def include_errors(source, below, visible):
    """The quoted includes of src/<layer>/ that reach past what the layer may use."""
    errors = []
    for layer in below:
        folder = os.path.join(source, 'src', layer)
        for root, _, files in os.walk(folder):
            for name in sorted(files):
                if not name.endswith(('.cpp', '.h')):
                    continue
                path = os.path.join(root, name)
                text = open(path, encoding='utf-8', errors='replace').read()
                for m in INCLUDE.finditer(text):
                    target = m.group(1)
                    line = text.count('\n', 0, m.start()) + 1
                    where = '%s:%d' % (os.path.relpath(path, source), line)
                    top = target.split('/', 1)[0]
                    if target.startswith('/') or '..' in target.split('/'):
                        errors.append('%s includes "%s": a path out of the folder' % (where, target))
                    elif '/' in target and top in below and top not in visible(layer):
                        errors.append('%s includes "%s", of the layer %s above %s'
                                      % (where, target, top, layer))
    return errors


def main():
    source, libdir = sys.argv[1], sys.argv[2]
    below = layer_order(source + '/src/CMakeLists.txt')

    def visible(name):
        seen = {name}
        for dep in below[name]:
            seen |= visible(dep)
        return seen

    includes = include_errors(source, below, visible)
    for e in includes:
        print(e)
    print('%d includes past the layer' % len(includes))

    defined = {l: symbols('%s/libqn_%s.a' % (libdir, l), '--defined-only') for l in below}
    bad = 0
    for layer in below:
        for sym in sorted(symbols('%s/libqn_%s.a' % (libdir, layer), '-u')):
            owners = [l for l in below if sym in defined[l]]
            if owners and not any(o in visible(layer) for o in owners):
                print('%s calls %s, defined in %s above it' % (layer, sym, ', '.join(owners)))
                bad += 1
    print('%d upward references' % bad)
    return 1 if bad or includes else 0


if __name__ == '__main__':
    sys.exit(main())
