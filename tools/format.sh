#!/usr/bin/env bash
# The C++ format check with the repository's .clang-format, pinned to
# clang-format 14 (Debian's clang-format package).
#
#   tools/format.sh --check [--all] [--base REV]
#   tools/format.sh --fix   [--all] [--base REV]
#
# Without --all only the lines changed since the merge base with main (or
# REV) are looked at, in committed, uncommitted and new untracked files, so
# that a change is held to the format without reformatting what it did not
# touch. --all takes every tracked C++ file whole. --check exits 1 when
# something is off and lists where; --fix rewrites those lines in place.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=""
all=0
base=""
while [ $# -gt 0 ]; do
  case "$1" in
    --check|--fix) mode="$1" ;;
    --all) all=1 ;;
    --base) base="${2:?--base needs a revision}"; shift ;;
    *) echo "usage: $0 --check|--fix [--all] [--base REV]" >&2; exit 2 ;;
  esac
  shift
done
[ -n "$mode" ] || { echo "usage: $0 --check|--fix [--all] [--base REV]" >&2; exit 2; }

tool=""
for t in clang-format-14 clang-format; do
  if command -v "$t" >/dev/null && "$t" --version | grep -q "version 14\."; then tool="$t"; break; fi
done
if [ -z "$tool" ]; then
  echo "format: clang-format 14 not found, nothing checked"
  exit 0
fi

sources='\.(cpp|h)$'
run() { # file [--lines=a:b ...]
  if [ "$mode" = --fix ]; then
    "$tool" -i "$@"
  else
    "$tool" --dry-run --Werror "$@"
  fi
}

status=0
if [ "$all" = 1 ]; then
  mapfile -t files < <(git ls-files | grep -E "$sources")
  run "${files[@]}" || status=1
  exit $status
fi

if [ -z "$base" ]; then
  base=$(git merge-base HEAD main 2>/dev/null) || {
    echo "format: no merge base with main, nothing checked"
    exit 0
  }
fi
# Tracked files: the added and changed lines of the diff against the base.
while IFS= read -r f; do
  [ -f "$f" ] || continue
  lines=()
  while IFS= read -r range; do lines+=("--lines=$range"); done < <(
    git diff -U0 --no-color "$base" -- "$f" |
      sed -nE 's/^@@ -[0-9,]+ \+([0-9]+)(,([0-9]+))? @@.*/\1 \3/p' |
      awk '{ n = ($2 == "") ? 1 : $2; if (n > 0) print $1 ":" $1 + n - 1 }')
  [ ${#lines[@]} -gt 0 ] || continue
  run "${lines[@]}" "$f" || status=1
done < <(git diff --name-only --diff-filter=AMR "$base" | grep -E "$sources" || true)
# New files git does not track yet are new in every line.
while IFS= read -r f; do
  run "$f" || status=1
done < <(git ls-files --others --exclude-standard | grep -E "$sources" || true)
exit $status
