#!/usr/bin/env bash
# Runs the built program's informational options and a batch run over empty trees with
# no display: --version and --help print and exit 0 without a window or a log file; a
# batch run ends by itself, without a FILEFOUND report when nothing is unmatched.
#   bash command_line_test.sh PATH_TO_SONDMARK
# shellcheck source=setup.sh
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh" "$1"

[ "$(timeout 60 "$prog" --version)" = "Sondmark 1.0.3.0" ] || fail "--version"
timeout 60 "$prog" --help > help.out || fail "--help exit status"
grep -q "^Usage: sondmark \[OPTION\]\.\.\. \[DIR_A DIR_B \[FULL\]\]$" help.out || fail "--help text"
[ ! -e "$HOME/.local/share/Sondmark-DEBUG.log" ] || fail "--version or --help wrote a log"
[ ! -e Ziravezoza.ini ] || fail "--version or --help wrote settings"

mkdir -p a b
echo same > a/f.txt
cp -p a/f.txt b/g.txt
status=0
timeout 120 "$prog" a b > run.out 2> run.err || status=$?
[ "$status" -eq 0 ] || fail "batch run over matching trees: exit status $status; $(tail -3 run.err)"
! grep -q "FILEFOUND" run.out || fail "a FILEFOUND line without unmatched files"
! grep -q "^Found " run.out || fail "a report header without unmatched files"
# Relative directories are stored as typed and reported as absolute paths.
grep -qxF "PathDirA=a" Ziravezoza.ini || fail "settings: $(cat Ziravezoza.ini)"

echo extra > a/new.txt
status=0
timeout 120 "$prog" a b FULL > run2.out 2> run2.err || status=$?
[ "$status" -eq 0 ] || fail "second batch run: exit status $status"
grep -qxF "FILEFOUND 0: \"$work/a/new.txt\"" run2.out || fail "report: $(grep FILEFOUND run2.out)"

echo "command line end to end: OK"
