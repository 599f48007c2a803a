#!/usr/bin/env bash
# Runs bench/peers.sh over several pairs of trees made by bench/make_trees.py (such as the 20k
# and the 1m presets), warm and, where the page cache can be dropped, cold, and prints one line
# per pair and cache state: Sondmark FULL's first and repeated check and peak memory beside
# jdupes and the floors (the metadata walk, sha1sum in two processes), with the ratios that the
# speed targets name. Each pair's whole peers.sh table is kept beside it in OUT.
#   bench/shapes.sh [--sondmark PATH] [--rounds N] [--warm-only] [--out DIR] TREES...
# TREES: folders holding A/, B/ and expected.txt (default /tmp/sondmark-peers-20k and
# /tmp/sondmark-peers-1m). Peers other than jdupes are skipped, to keep a 1m run short.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
prog="$here/../build/sondmark"
rounds=1
states=(warm cold)
out=""
trees=()
while [ $# -gt 0 ]; do
  case $1 in
    --sondmark) prog=${2:?--sondmark needs a path}; shift 2 ;;
    --rounds) rounds=${2:?--rounds needs a number}; shift 2 ;;
    --warm-only) states=(warm); shift ;;
    --out) out=${2:?--out needs a folder}; shift 2 ;;
    -h|--help) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) trees+=("$1"); shift ;;
  esac
done
[ ${#trees[@]} -gt 0 ] || trees=(/tmp/sondmark-peers-20k /tmp/sondmark-peers-1m)
[ -n "$out" ] || out=$(mktemp -d "${TMPDIR:-/tmp}/sondmark-shapes.XXXXXX")
mkdir -p "$out"

# field TABLE TOOL COLUMN: a column (1 = first s, 3 = again s, 4 = peak MiB) of a tool's row.
field() {
  awk -v tool="$2" -v col="$3" '
    index($0, tool " ") == 1 { n = split(substr($0, length(tool) + 1), f, " "); print f[col]; exit }
  ' "$1"
}
floor() { awk -v what="$2" 'index($0, what) > 0 { print $(NF - 1); exit }' "$1"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b == "" || b + 0 == 0) print "-"; else printf "%.2f", a / b }'; }

fmt='%-26s %-5s %8s %8s %6s %8s %8s %8s %8s %8s %8s\n'
lines=()
for tree in "${trees[@]}"; do
  for state in "${states[@]}"; do
    name="$(basename "$tree")-$state"
    table="$out/$name.txt"
    flags=(--rounds "$rounds" --expected "$tree/expected.txt" --skip "fdupes,rdfind,sha1deep,rmlint")
    [ "$state" = cold ] && flags+=(--cold)
    echo "running peers.sh on $tree ($state) ..." >&2
    bash "$here/peers.sh" "$tree/A" "$tree/B" --sondmark "$prog" "${flags[@]}" > "$table" 2> "$table.err" || true
    if grep -q "running warm" "$table.err"; then
      echo "  $name: the page cache cannot be dropped here; no cold line" >&2
      continue
    fi
    first=$(field "$table" "sondmark FULL" 1)
    again=$(field "$table" "sondmark FULL" 3)
    peak=$(field "$table" "sondmark FULL" 4)
    jdupes=$(field "$table" jdupes 1)
    walk=$(floor "$table" "metadata walk")
    sha1=$(floor "$table" "sha1sum of both trees")
    floors=$(awk -v a="$walk" -v b="$sha1" 'BEGIN { if (a != "" && b != "") printf "%.3f", a + b }')
    answer=$(grep -q "equals the expected answer" "$table" && echo right || echo WRONG)
    # shellcheck disable=SC2059
    lines+=("$(printf "$fmt" "$name" "$answer" "$first" "$again" "$peak" "$jdupes" "$walk" "$sha1" \
      "$(ratio "$jdupes" "$first")" "$(ratio "$first" "$floors")" "$(ratio "$again" "$walk")")")
  done
done
echo
# shellcheck disable=SC2059
printf "$fmt" pair answer "first s" "again s" "MiB" "jdupes s" "walk s" "sha1 s" "jdupes x" \
  "/floors" "again/w"
for line in "${lines[@]}"; do echo "$line"; done
echo "(first/again: Sondmark FULL's first check into an empty catalogue and the repeated one;"
echo " jdupes x: jdupes' time over Sondmark's first; /floors: Sondmark's first over walk + sha1sum"
echo " in two processes; again/w: the repeated check over the walk. Tables: $out)"
