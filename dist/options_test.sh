#!/usr/bin/env bash
# The three places that list the command line's options name the same ones: the options
# table of the README, the option lines of the built program's --help, and the tags of
# the manual page's OPTIONS section. Each list is read on its own terms (a table's first
# column, --help's indented lines, the roff tags after .TP) and the three must be equal.
#   bash options_test.sh README MAN_PAGE PATH_TO_SONDMARK
set -euo pipefail
readme=$(realpath "$1")
page=$(realpath "$2")
prog=$3
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The options of some text, one a line, sorted: words that begin with - or -- and a
# letter or digit (FULL, the third word, is not an option).
options_of() { grep -oE -- '(^|[^[:alnum:]-])--?[[:alnum:]][[:alnum:]-]*' | sed 's/^[^-]*//' | sort -u; }

# README: the first column of the table under "## Options".
from_readme=$(awk '/^## /{in_options = ($0 == "## Options")} in_options && /^\| `/' "$readme" |
  cut -d'|' -f2 | options_of)
# --help: the indented lines that begin with an option (or with FULL, beside --full).
help=$(HOME=$home timeout 60 "$prog" --help) || fail "$prog --help failed"
from_help=$(grep -E '^  +(FULL, )?-' <<<"$help" | sed -E 's/^ +//; s/  .*//' | options_of)
# Manual page: the tag line after each .TP between .SH OPTIONS and the next .SH, with
# the roff escape \- read as -.
from_page=$(awk '/^\.SH /{in_options = ($0 ~ /^\.SH OPTIONS/)} in_options && tag {print; tag = 0}
  in_options && /^\.TP/ {tag = 1}' "$page" | sed 's/\\-/-/g' | options_of)

[ -n "$from_readme" ] || fail "no options found in the README's options table"
[ -n "$from_help" ] || fail "no options found in --help"
[ -n "$from_page" ] || fail "no options found in the manual page's OPTIONS section"
differ() {
  diff <(printf '%s\n' "$2") <(printf '%s\n' "$4") | sed -n 's/^</  only in '"$1"':/p; s/^>/  only in '"$3"':/p'
}
[ "$from_readme" = "$from_help" ] || fail "README and --help list other options:
$(differ README "$from_readme" --help "$from_help")"
[ "$from_page" = "$from_help" ] || fail "the manual page and --help list other options:
$(differ "manual page" "$from_page" --help "$from_help")"

echo "option lists: OK ($(paste -sd' ' <<<"$from_help"))"
