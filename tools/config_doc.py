#!/usr/bin/env python3
"""Keeps docs/configuration.md true to the node's keyword tables.

The reference holds one table row per keyword:

    | `NAME` | value | default | example | meaning |

grouped in regions that begin with a marker line `<!-- keywords: BLOCK -->`
(TOP, INTERFACE, PORT, APPL, CONSOLE, RADIO, IFTYPE, IFPROTOCOL) and end at
the next marker. The second cell (value type and range, or for interface
types and protocols which of the other they go with) is generated from the
list qn_cfgkeys prints; every other cell is written by hand.

    config_doc.py --check  --keywords build/tools/qn_cfgkeys docs/configuration.md
    config_doc.py --update --keywords build/tools/qn_cfgkeys docs/configuration.md

--check exits 1 and says why when a keyword of the tables has no row, a row
names a keyword the tables no longer have, a generated cell is out of date,
a row still waits for its description, or a row's example is not a line of
that keyword whose value passes the range or length check of its type. --update rewrites the generated
cells and adds a row for each missing keyword (to be described by hand);
rows of keywords that are gone are reported, not deleted, so their text is
not lost unseen.
"""
import argparse
import re
import subprocess
import sys

PLACEHOLDER = "(not yet described)"
MARKER = re.compile(r"^<!-- keywords: (\w+) -->\s*$")
ROW = re.compile(r"^\|\s*`([^`]+)`\s*\|")


def load_keywords(program):
    out = subprocess.run([program], check=True, capture_output=True, text=True).stdout
    blocks = {}
    for line in out.splitlines():
        if not line.strip():
            continue
        block, name, vtype, lo, hi, note = (line.split("\t") + [""] * 6)[:6]
        blocks.setdefault(block, []).append((name, vtype, int(lo), int(hi), note))
    # A protocol's cell names the interface types that take it.
    types_of = {}
    for name, _, _, _, note in blocks.get("IFTYPE", []):
        for proto in note.split():
            types_of.setdefault(proto.lower(), []).append(name.upper())
    cells, table_rows = {}, {}
    for block, rows in blocks.items():
        cells[block], table_rows[block] = {}, {}
        for name, vtype, lo, hi, note in rows:
            table_rows[block][name.upper()] = (vtype, lo, hi, note)
            if block == "IFTYPE":
                text = ", ".join(p.upper() for p in note.split()) or "none"
            elif block == "IFPROTOCOL":
                text = ", ".join(types_of.get(name.lower(), [])) or "none"
            else:
                text = value_text(vtype, lo, hi, note)
            cells[block][name.upper()] = text
    return cells, table_rows


def value_text(vtype, lo, hi, note):
    if note == "block":
        return "block number %d..%d" % (lo, hi) if vtype == "int" else "text block, ends at `***`"
    if vtype == "none":
        text = "none (ends the block)"
    elif vtype == "int":
        text = "%d..%d" % (lo, hi)
    elif vtype == "decimal":
        text = "decimal %d..%d" % (lo, hi)
    elif vtype == "text":
        text = "text, %d characters" % lo if lo == hi else "text, %d..%d characters" % (lo, hi)
    elif vtype == "char":
        if lo > 32 and hi < 127:
            text = "letter %s..%s" % (chr(lo), chr(hi))
        else:
            text = "one character"
    else:
        text = {
            "hex": "hexadecimal",
            "ipaddr": "IPv4 address",
            "call": "callsign",
            "hwaddr": "MAC address",
            "colour": "colour name",
            "yesno": "yes or no",
        }.get(vtype, vtype)
    if note == "refused":
        text += "; refused here"
    elif note == "ignored":
        text += "; accepted, ignored"
    return text


# Blocks whose handler checks only the first word of a value.
FIRST_WORD_BLOCKS = ("APPL", "CONSOLE")


def example_problem(block, name, example, table_row):
    """Why an Example cell is not a line the reader would take, or None.
    Only the checks every value of a type gets are made (range of a
    number, length of a text); what a handler checks beyond is not."""
    if example == "-":
        return None
    m = re.fullmatch(r"`([^`]*)`", example)
    if not m:
        return "example '%s' is not one line in backquotes" % example
    line = m.group(1)
    keyword = re.match(r"[^ \t=]*", line).group(0)
    value = line[len(keyword) + 1:]
    if keyword.upper() != name:
        return "example '%s' is not a %s line" % (line, name)
    vtype, lo, hi, note = table_row
    if block in FIRST_WORD_BLOCKS:
        value = value.split(" ")[0] if value else value
    if vtype == "none":
        return None
    if not value:
        return "example '%s' has no value" % line
    if vtype in ("int", "decimal"):
        if not re.fullmatch(r"[0-9+\-.Ee]+", value):
            return "example '%s': not a number" % line
        lead = re.match(r"[+-]?\d+", value)
        number = int(lead.group(0)) if lead else 0
        if not lo <= number <= hi:
            return "example '%s': %d is outside %d..%d" % (line, number, lo, hi)
    elif vtype == "text" and not lo <= len(value) <= hi:
        return "example '%s': %d characters, not %d..%d" % (line, len(value), lo, hi)
    return None


def split_cells(line):
    return [c.strip() for c in line.strip().strip("|").split("|")]


def join_cells(cells):
    return "| " + " | ".join(cells) + " |"


HEADER_RULE = re.compile(r"^\|(\s*:?-+:?\s*\|)+\s*$")


def scan(lines):
    """Rows per block: {block: {NAME: line index}}, the last row line of
    each region, and the problems found on the way (a row with more or
    fewer cells than its table's header shifts every cell after the odd
    one, which no reader notices)."""
    rows, last_row, problems = {}, {}, []
    block = None
    width = None
    for i, line in enumerate(lines):
        if i + 1 < len(lines) and line.startswith("|") and HEADER_RULE.match(lines[i + 1]):
            width = len(split_cells(line))
        elif not line.startswith("|"):
            width = None
        m = MARKER.match(line)
        if m:
            block = m.group(1)
            if block in rows:
                problems.append("line %d: a second region for %s" % (i + 1, block))
            rows.setdefault(block, {})
            continue
        if block is None or block == "end":
            continue
        m = ROW.match(line)
        if not m:
            continue
        name = m.group(1).upper()
        if name in rows[block]:
            problems.append("line %d: %s %s has a second row" % (i + 1, block, name))
        if width is not None and len(split_cells(line)) != width:
            problems.append("line %d: %s %s has %d cells, its table %d"
                            % (i + 1, block, name, len(split_cells(line)), width))
        rows[block][name] = i
        last_row[block] = i
    return rows, last_row, problems


def compare(lines, cells, table_rows):
    rows, last_row, problems = scan(lines)
    for block, wanted in cells.items():
        have = rows.get(block)
        if have is None:
            problems.append("no `<!-- keywords: %s -->` region" % block)
            continue
        for name in wanted:
            if name not in have:
                problems.append("%s %s is in the tables but not in the reference" % (block, name))
        for name, i in have.items():
            if name not in wanted:
                problems.append("line %d: %s %s is no keyword of the tables" % (i + 1, block, name))
                continue
            row = split_cells(lines[i])
            if len(row) < 3:
                problems.append("line %d: %s %s: too few cells" % (i + 1, block, name))
            elif row[1] != wanted[name]:
                problems.append("line %d: %s %s: value cell '%s', the tables say '%s'"
                                % (i + 1, block, name, row[1], wanted[name]))
            elif len(row) >= 5:
                why = example_problem(block, name, row[3], table_rows[block][name])
                if why:
                    problems.append("line %d: %s %s: %s" % (i + 1, block, name, why))
            if PLACEHOLDER in lines[i]:
                problems.append("line %d: %s %s is %s" % (i + 1, block, name, PLACEHOLDER))
    for block in rows:
        if block != "end" and block not in cells:
            problems.append("region %s is no block of the tables" % block)
    return problems


def update(lines, cells):
    rows, last_row, _ = scan(lines)
    for block, wanted in cells.items():
        for name, i in rows.get(block, {}).items():
            if name in wanted:
                row = split_cells(lines[i])
                if len(row) >= 3:
                    row[1] = wanted[name]
                    lines[i] = join_cells(row)
    # New rows go after the last row of their region, last block first so
    # that earlier line numbers stay good.
    for block in sorted(cells, key=lambda b: -last_row.get(b, -1)):
        if block not in last_row:
            continue
        width = len(split_cells(lines[last_row[block]]))
        new = []
        for name, text in cells[block].items():
            if name not in rows[block]:
                row = ["`%s`" % name, text] + ["?"] * (width - 3) + [PLACEHOLDER]
                new.append(join_cells(row))
        at = last_row[block] + 1
        lines[at:at] = new
    return lines


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    mode = ap.add_mutually_exclusive_group(required=True)
    mode.add_argument("--check", action="store_true")
    mode.add_argument("--update", action="store_true")
    ap.add_argument("--keywords", required=True, help="the qn_cfgkeys program")
    ap.add_argument("reference", help="docs/configuration.md")
    args = ap.parse_args()

    cells, table_rows = load_keywords(args.keywords)
    with open(args.reference, encoding="utf-8") as f:
        lines = f.read().split("\n")
    if args.update:
        lines = update(lines, cells)
        with open(args.reference + ".tmp", "w", encoding="utf-8") as f:
            f.write("\n".join(lines))
        import os
        os.replace(args.reference + ".tmp", args.reference)
    problems = compare(lines, cells, table_rows)
    for p in problems:
        print("%s: %s" % (args.reference, p))
    if args.update:
        # The file is written; what is left is hand work, which --check
        # (the test) holds the file to.
        if problems:
            print("Describe the new rows by hand; rows of keywords that are gone stay until you remove them.")
        return 0
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
