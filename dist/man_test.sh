#!/usr/bin/env bash
# Checks the manual page: man and groff format it without a single warning, its NAME
# line is one whatis/apropos can read, and every option that the built program's
# --help names is described in it.
#   bash man_test.sh MAN_PAGE [PATH_TO_SONDMARK]
set -euo pipefail
page=$(realpath "$1")
prog=${2:-}
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# man formats the page as a terminal of 80 columns would show it; any warning (an
# unknown macro, a stray escape, a line that cannot be broken) is a fault.
warnings=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings=all -E UTF-8 -l "$page" 2>&1 >/dev/null) ||
  fail "man could not format the page: $warnings"
[ -z "$warnings" ] || fail "man warnings: $warnings"
warnings=$(groff -man -ww -z "$page" 2>&1) || fail "groff could not format the page: $warnings"
[ -z "$warnings" ] || fail "groff warnings: $warnings"

whatis=$(lexgrog "$page") || fail "no NAME line that whatis can read"
grep -qF '"sondmark - ' <<<"$whatis" || fail "NAME line: $whatis"

text=$(MANWIDTH=200 LC_ALL=C.UTF-8 man -E UTF-8 -l "$page" 2>/dev/null)
for section in NAME SYNOPSIS DESCRIPTION OPTIONS OUTPUT "EXIT STATUS" ENVIRONMENT FILES; do
  grep -qx "$section" <<<"$text" || fail "no $section section"
done

# The long options the program knows are the ones its --help names; each must be
# described here.
if [ -n "$prog" ]; then
  home=$(mktemp -d)
  trap 'rm -rf "$home"' EXIT
  help=$(HOME=$home timeout 60 "$prog" --help) || fail "$prog --help failed"
  for option in $(grep -oE -- '--[[:alnum:]][[:alnum:]-]*' <<<"$help" | sort -u); do
    grep -qE -- "(^|[^[:alnum:]-])$option([^[:alnum:]-]|$)" <<<"$text" ||
      fail "the page does not describe $option, which --help names"
  done
fi

echo "manual page: OK"
