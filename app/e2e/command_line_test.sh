#!/usr/bin/env bash
# Runs the built program's informational options and a batch run over empty trees with
# no display: --version and --help print and exit 0 without a window or a log file; a
# batch run ends by itself, without a FILEFOUND report when nothing is unmatched, keeps
# its directories in the configuration folder and writes nothing where it is started.
#   bash command_line_test.sh PATH_TO_SONDMARK
# shellcheck source=setup.sh
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh" "$1"

[ "$(timeout 60 "$prog" --version)" = "Sondmark 1.0.3.0" ] || fail "--version"
timeout 60 "$prog" --help > help.out || fail "--help exit status"
grep -q "^Usage: sondmark \[OPTION\]\.\.\. \[DIR_A DIR_B \[FULL\]\]$" help.out || fail "--help text"
[ ! -e "$HOME/.local/share/Sondmark-DEBUG.log" ] || fail "--version or --help wrote a log"
settings="$HOME/.config/sondmark/Ziravezoza.ini"
[ ! -e Ziravezoza.ini ] && [ ! -e "$settings" ] || fail "--version or --help wrote settings"

mkdir -p a b
echo same > a/f.txt
cp -p a/f.txt b/g.txt
status=0
timeout 120 "$prog" a b > run.out 2> run.err || status=$?
[ "$status" -eq 0 ] || fail "batch run over matching trees: exit status $status; $(tail -3 run.err)"
! grep -q "FILEFOUND" run.out || fail "a FILEFOUND line without unmatched files"
! grep -q "^Found " run.out || fail "a report header without unmatched files"
# Relative directories are reported, and kept in the settings, as absolute paths.
grep -qxF "PathDirA=$work/a" "$settings" || fail "settings: $(cat "$settings")"
[ ! -e Ziravezoza.ini ] || fail "settings written into the current directory"

echo extra > a/new.txt
status=0
timeout 120 "$prog" a b FULL > run2.out 2> run2.err || status=$?
[ "$status" -eq 0 ] || fail "second batch run: exit status $status"
grep -qxF "FILEFOUND 0: \"$work/a/new.txt\"" run2.out || fail "report: $(grep FILEFOUND run2.out)"

# A check of the current directory, twice: nothing of the program appears in it, so
# the second run finds nothing new there. The settings go to $XDG_CONFIG_HOME/sondmark
# when that is absolute; a relative value is ignored.
mkdir -p here/A here/B
echo "only in A" > here/A/own.txt
echo "in both" > here/A/both.txt
cp -p here/A/both.txt here/B/
before=$(ls -A here/A)
for config in "$work/xdg-config" relative/config; do
  status=0
  (cd here/A && XDG_CONFIG_HOME=$config timeout 120 "$prog" -q . ../B) > here.out 2> here.err ||
    status=$?
  [ "$status" -eq 0 ] || fail "check of the current directory: exit status $status"
  [ "$(grep -c FILEFOUND here.out)" -eq 1 ] && grep -qxF "FILEFOUND 0: \"$work/here/A/own.txt\"" here.out ||
    fail "check of the current directory ($config) lists: $(grep FILEFOUND here.out)"
  [ "$(ls -A here/A)" = "$before" ] || fail "the run wrote into its current directory: $(ls -A here/A)"
done
grep -qxF "PathDirA=$work/here/A" "$work/xdg-config/sondmark/Ziravezoza.ini" ||
  fail "XDG_CONFIG_HOME not used"
grep -qxF "PathDirB=$work/here/B" "$settings" || fail "a relative XDG_CONFIG_HOME was used"
[ ! -e here/A/relative ] || fail "a relative XDG_CONFIG_HOME made a folder"

echo "command line end to end: OK"
