#!/usr/bin/env bash
# Standard output and the folders as a script meets them: -0 gives names with a line
# break, a quote or a byte that is not UTF-8 exactly; a name cannot forge a report line
# or a log line or reach the terminal; a report that cannot be written, a vanished
# reader, an unusable HOME; the log file rotating past its limit; overlapping trees.
#   bash output_test.sh PATH_TO_SONDMARK
# shellcheck source=setup.sh
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh" "$1"

mkdir -p a b
echo kept > a/kept.txt
cp -p a/kept.txt b/
names=($'line\nbreak.txt' 'quote".txt' $'byte\xff.txt' $'x"\nFILEFOUND 99: "injected.txt' $'esc\x1b[31mred.txt')
i=0
for name in "${names[@]}"; do
  i=$((i + 1))
  printf 'unmatched %d\n' "$i" > "a/$name"
done
forged_dir=$'a/d\nFILEFOUND 98: "x'
mkdir -p "$forged_dir"
echo "in the forged directory" > "$forged_dir/f.txt"

# -0: splitting standard output on NUL gives exactly the unmatched paths.
status=0
timeout 120 "$prog" -0 a b > null.out 2> null.err || status=$?
[ "$status" -eq 0 ] || fail "-0: exit status $status: $(cat null.err)"
got=()
while IFS= read -r -d '' path; do got+=("$path"); done < null.out
want=("${names[@]/#/$work/a/}" "$work/$forged_dir/f.txt")
[ "$(printf '%s\0' "${got[@]}" | sort -z | od -c)" = "$(printf '%s\0' "${want[@]}" | sort -z | od -c)" ] ||
  fail "-0 paths: $(od -c null.out | head)"

# The FILEFOUND form: one line per unmatched file, none forged, no raw escape byte.
status=0
timeout 120 "$prog" a b > report.out 2> report.err || status=$?
[ "$status" -eq 0 ] || fail "report: exit status $status"
[ "$(grep -c '^FILEFOUND' report.out)" -eq 6 ] || fail "report lines: $(grep FILEFOUND report.out)"
! grep -q '^FILEFOUND 9[89]' report.out || fail "a name forged a report line"
! grep -q $'\x1b' report.out || fail "an escape byte reached standard output"
grep -qxF "FILEFOUND 5: \"$work/a/x\\\"\\nFILEFOUND 99: \\\"injected.txt\"" report.out ||
  grep -qF "$work/a/x\"\\nFILEFOUND 99: \"injected.txt\"" report.out || fail "escaped form: $(cat report.out)"
grep -qF "$work/a/esc\\x1b[31mred.txt\"" report.out || fail "escape byte form"
grep -qF "$work/a/byte"$'\xff'".txt\"" report.out || fail "a byte that is not UTF-8 must stay as it is"
log="$HOME/.local/share/Sondmark-DEBUG.log"
! grep -q '^FILEFOUND 98' "$log" || fail "a directory name forged a log line"
grep -qF 'd\nFILEFOUND 98: "x' "$log" || fail "the directory's name is not escaped in the log"

# A report that cannot be written: exit 2 with one line, in both forms.
for words in "a b FULL" "-q a b"; do
  status=0
  # shellcheck disable=SC2086
  timeout 120 "$prog" $words > /dev/full 2> full.err || status=$?
  [ "$status" -eq 2 ] || fail "$words > /dev/full: exit status $status"
  [ "$(wc -l < full.err)" -eq 1 ] && grep -q 'could not write the report to standard output: No space left' full.err ||
    fail "$words > /dev/full: $(cat full.err)"
done
status=0
"$prog" --version > /dev/full 2> full.err || status=$?
[ "$status" -eq 2 ] || fail "--version > /dev/full: exit status $status"

# A reader that goes away ends the run quietly.
set +o pipefail
"$prog" a b 2> pipe.err | head -1 > /dev/null
status=${PIPESTATUS[0]}
set -o pipefail
[ "$status" -eq 141 ] || fail "| head -1: exit status $status"
[ ! -s pipe.err ] || fail "| head -1 said: $(cat pipe.err)"

# No usable HOME: one line, at once; a relative one is no home; XDG_DATA_HOME serves.
for home_value in unset "" relative/home; do
  status=0
  if [ "$home_value" = unset ]; then
    env -u HOME "$prog" a b > home.out 2> home.err || status=$?
  else
    HOME=$home_value "$prog" a b > home.out 2> home.err || status=$?
  fi
  [ "$status" -eq 2 ] || fail "HOME $home_value: exit status $status"
  [ "$(cat home.err)" = "sondmark: no folder for the catalogue: HOME is not set; set HOME or XDG_DATA_HOME, or give --catalogue" ] ||
    [ "$home_value" = relative/home ] || fail "HOME $home_value: $(cat home.err)"
  [ "$(wc -l < home.err)" -eq 1 ] || fail "HOME $home_value: $(cat home.err)"
  [ ! -s home.out ] || fail "HOME $home_value printed: $(head -3 home.out)"
done
[ ! -e relative ] || fail "a relative HOME made a folder under the current one"
status=0
env -u HOME XDG_DATA_HOME="$work/xdg" "$prog" -q a b > /dev/null 2> xdg.err || status=$?
[ "$status" -eq 0 ] && [ -s "$work/xdg/Sondmark.sqlite" ] || fail "XDG_DATA_HOME: $status $(cat xdg.err)"

# The log file past 64 MiB is renamed to .1 between two lines and a new one begun: one
# found past the limit at the start, and one that passes it during the run (a sparse
# file 100 bytes short of the limit, then a line of the test's own).
limit=$((64 * 1024 * 1024))
for short in -1 100; do
  rm -f "$log" "$log.1"
  truncate -s $((limit - short - 1)) "$log"
  echo >> "$log"
  "$prog" -q a b > /dev/null 2> rotate.err || fail "run past the log's limit: $(cat rotate.err)"
  [ -e "$log.1" ] || fail "the log was not rotated ($short)"
  [ "$(stat -c %s "$log.1")" -gt "$limit" ] || fail "rotated before the limit ($short)"
  [ "$(stat -c %s "$log.1")" -lt $((limit + 4096)) ] || fail "rotated long after the limit ($short)"
  [ "$(tail -c 1 "$log.1" | od -An -c | tr -d ' ')" = '\n' ] || fail "the old log ends inside a line"
  head -n 1 "$log" | grep -qE '^[0-9]+:' || fail "the new log begins inside a line ($short)"
  grep -q 'Exitting after single search' "$log" || fail "the new log does not go on ($short)"
done

# Overlapping trees: the other side's rows are no "Not inserted" lines.
mkdir -p big
for d in $(seq 1 20); do
  mkdir "big/d$d"
  (cd "big/d$d" && seq 1 100 | sed 's/$/.txt/' | xargs touch)
done
rm -f "$HOME/.local/share/Sondmark.sqlite"*
: > "$log"
"$prog" -q big big > overlap.out 2> overlap.err || fail "overlap: $(cat overlap.err)"
! grep -q 'Not inserted, exists:' "$log" || fail "overlap: $(grep -c 'Not inserted' "$log") Not inserted lines"

# Every FILEFOUND line decodes to exactly one name: a name holding a backslash and an "n"
# and one holding a line break give two lines that decode (\\, \n, \r, \t, \xHH) to the
# names' bytes, as -0 gives them.
mkdir -p slash/A slash/B
names=('a\nb' $'a\nb' 'back\slash' 'tail\' 'plain name.txt' $'tab\there\\x41')
i=0
for name in "${names[@]}"; do
  i=$((i + 1))
  printf 'slash %d\n' "$i" > "slash/A/$name"
done
"$prog" -q slash/A slash/B > slash.out 2> slash.err || fail "backslash names: $(cat slash.err)"
"$prog" -0 slash/A slash/B > slash.null 2> slash.err || fail "backslash names, -0: $(cat slash.err)"
decoded=$(grep '^FILEFOUND' slash.out | sed 's/^FILEFOUND [0-9]*: "\(.*\)"$/\1/' |
  while IFS= read -r line; do printf '%b\0' "$line"; done | sort -z | od -c)
[ "$decoded" = "$(sort -z slash.null | od -c)" ] || fail "backslash names: lines decode to other names: $(cat slash.out)"
grep -qE "^FILEFOUND [0-9]+: \"$work/slash/A/plain name.txt\"$" slash.out ||
  fail "a plain name is not printed as it is"
grep -qF 'slash/A/a\\nb"' slash.out && grep -qF 'slash/A/a\nb"' slash.out ||
  fail "backslash names: $(cat slash.out)"
grep -qF 'Added 6 (0) files in directory '"$work"'/slash/A' "$log" || fail "backslash names: log"

# Lines end with LF alone, in standard output and in the log.
: > "$log"
"$prog" a b > lf.out 2> lf.err || true
! grep -q $'\r' lf.out || fail "a carriage return in standard output: $(grep -c $'\r' lf.out) lines"
! grep -q $'\r' "$log" || fail "a carriage return in the log: $(grep -c $'\r' "$log") lines"
grep -qE '^[0-9]+:Found 6 files in A not anywhere in B$' lf.out || fail "LF: the count line: $(cat lf.out)"

# Standard output closed at start: the report goes nowhere, which is a failure; the log
# file never takes its place.
: > "$log"
status=0
"$prog" a b >&- 2> closed.err || status=$?
[ "$status" -eq 2 ] || fail "standard output closed: exit status $status"
[ "$(cat closed.err)" = "sondmark: could not write the report to standard output: Bad file descriptor" ] ||
  fail "standard output closed: $(cat closed.err)"
! grep -q '^FILEFOUND\|^Found ' "$log" || fail "standard output closed: the report went into the log"
grep -qE '^[0-9]+:Exitting after single search' "$log" || fail "standard output closed: the log"
status=0
"$prog" --version >&- 2> closed.err || status=$?
[ "$status" -eq 2 ] || fail "--version, standard output closed: exit status $status"
status=0
"$prog" -q a b <&- 2>&- > closed-in.out || status=$?
[ "$status" -eq 0 ] && grep -q '^FILEFOUND' closed-in.out || fail "standard input and error closed: $status"

# A display named but not there: a batch run goes on as without one; a window start ends
# with one line and 255.
n=90
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
status=0
env -u QT_QPA_PLATFORM DISPLAY=":$n" timeout 120 "$prog" -q a b > display.out 2> display.err || status=$?
[ "$status" -eq 0 ] || fail "unreachable display, batch: exit status $status: $(cat display.err)"
[ "$(grep -c '^FILEFOUND' display.out)" -eq 6 ] || fail "unreachable display, batch: $(cat display.out)"
[ ! -s display.err ] || fail "unreachable display, batch, said: $(cat display.err)"
status=0
env -u QT_QPA_PLATFORM DISPLAY=":$n" timeout 120 "$prog" > display.out 2> display.err || status=$?
[ "$status" -eq 255 ] || fail "unreachable display, window: exit status $status"
[ "$(cat display.err)" = "sondmark: cannot open a window on display ':$n'" ] ||
  fail "unreachable display, window: $(cat display.err)"

echo "output end to end: OK"
