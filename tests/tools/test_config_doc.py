"""tools/config_doc.py against a small keyword list and reference: what
--check finds, and that --update keeps the hand-written cells."""
import os
import stat
import subprocess
import sys

import pytest

TOOL = os.path.join(os.path.dirname(__file__), "..", "..", "tools", "config_doc.py")

KEYWORDS = [
    ("TOP", "nodecall", "call", 2, 9, ""),
    ("TOP", "paclen", "int", 1, 256, ""),
    ("TOP", "port", "int", 1, 255, "block"),
    ("TOP", "lowmem", "int", 0, 9, "ignored"),
    ("PORT", "id", "text", 1, 20, ""),
    ("PORT", "endport", "none", 0, 0, ""),
]

REFERENCE = """# Test

<!-- keywords: TOP -->

| Keyword | Value | Default | Example | Meaning |
|---|---|---|---|---|
| `NODECALL` | callsign | - | `NODECALL Q1ABC` | The call. |
| `PACLEN` | 1..256 | 236 | `PACLEN 128` | Packet length. |
| `PORT` | block number 1..255 | - | `PORT 1` | Opens a port. |
| `LOWMEM` | 0..9; accepted, ignored | - | `LOWMEM 0` | Nothing. |

<!-- keywords: PORT -->

| Keyword | Value | Default | Example | Meaning |
|---|---|---|---|---|
| `ID` | text, 1..20 characters | - | `ID 2 m` | Description. |
| `ENDPORT` | none (ends the block) | - | `ENDPORT` | Ends it. |

<!-- keywords: end -->
"""


@pytest.fixture
def setup(tmp_path):
    program = tmp_path / "keywords"
    rows = "\n".join("\t".join(str(c) for c in k) for k in KEYWORDS)
    program.write_text("#!%s\nprint(%r)\n" % (sys.executable, rows))
    program.chmod(program.stat().st_mode | stat.S_IXUSR)
    doc = tmp_path / "configuration.md"
    doc.write_text(REFERENCE)
    return program, doc


def run(mode, program, doc):
    r = subprocess.run([sys.executable, TOOL, mode, "--keywords", str(program), str(doc)],
                       capture_output=True, text=True)
    return r.returncode, r.stdout


def test_a_true_reference_passes(setup):
    assert run("--check", *setup) == (0, "")


# Each change of the reference, and what --check must say about it.
FAULTS = [
    ("| `PACLEN` | 1..256 | 236 | `PACLEN 128` | Packet length. |\n", "",
     "TOP PACLEN is in the tables but not in the reference"),
    ("| `ID` |", "| `IDENT` |", "PORT IDENT is no keyword of the tables"),
    ("| `PACLEN` | 1..256 |", "| `PACLEN` | 1..255 |", "the tables say '1..256'"),
    ("`PACLEN 128`", "`PACLEN 300`", "300 is outside 1..256"),
    ("`ID 2 m`", "`ID this text is far too long`", "25 characters, not 1..20"),
    ("`NODECALL Q1ABC`", "`MYCALL Q1ABC`", "is not a NODECALL line"),
    ("| Packet length. |", "| (not yet described) |", "PACLEN is (not yet described)"),
    ("| `LOWMEM` |", "| `NODECALL` |", "TOP NODECALL has a second row"),
    ("| `PORT` | block number 1..255 |", "| `PORT` | block number 1..255 | block number 1..255 |",
     "TOP PORT has 6 cells, its table 5"),
]


@pytest.mark.parametrize("old,new,expected", FAULTS)
def test_check_names_each_fault(setup, old, new, expected):
    program, doc = setup
    assert old in REFERENCE
    doc.write_text(REFERENCE.replace(old, new, 1))
    code, out = run("--check", program, doc)
    assert code == 1
    assert expected in out


def test_update_rewrites_values_and_adds_missing_rows_in_their_region(setup):
    program, doc = setup
    text = REFERENCE.replace("| `PACLEN` | 1..256 |", "| `PACLEN` | 0..99 |")
    text = text.replace("| `ID` | text, 1..20 characters | - | `ID 2 m` | Description. |\n", "")
    text = text.replace("| `LOWMEM` |", "| `HIMEM` |")
    doc.write_text(text)
    code, out = run("--update", program, doc)
    assert code == 0
    lines = doc.read_text().split("\n")
    # The generated cell is rewritten; the hand-written ones stay.
    assert "| `PACLEN` | 1..256 | 236 | `PACLEN 128` | Packet length. |" in lines
    # The missing keyword gets a row in its own block's table, to describe.
    added = "| `ID` | text, 1..20 characters | ? | ? | (not yet described) |"
    assert lines.index(added) > lines.index("<!-- keywords: PORT -->")
    assert lines.index(added) < lines.index("<!-- keywords: end -->")
    assert "| `LOWMEM` | 0..9; accepted, ignored | ? | ? | (not yet described) |" in lines
    # A row of a keyword that is gone is reported, not deleted.
    assert any(line.startswith("| `HIMEM` |") for line in lines)
    assert "TOP HIMEM is no keyword of the tables" in out
    code, out = run("--check", program, doc)
    assert code == 1 and "PORT ID is (not yet described)" in out
