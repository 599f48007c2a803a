#!/usr/bin/env bash
# The command line as a table: each row runs the built program with its words and checks
# the exit status, standard output and standard error. The trees: new.txt has no copy in
# B; near.txt has a file in B of its size and time but other content, so it is unmatched
# only when checksums decide (FULL, --full).
#   bash options_test.sh PATH_TO_SONDMARK
# shellcheck source=setup.sh
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh" "$1"

mkdir -p a/sub b cat typo
echo same > a/f.txt
cp -p a/f.txt b/g.txt
echo "new file" > a/new.txt
echo aaaa > a/sub/near.txt
echo bbbb > b/other.txt
touch -r a/sub/near.txt b/other.txt

quick=$(printf '\nFound 1 files in A not anywhere in B:\n\nFILEFOUND 0: "%s"\n' "$work/a/new.txt")
full_paths=$(printf '%s\n' "$work/a/new.txt" "$work/a/sub/near.txt" | sort)

# check NAME STATUS STDOUT STDERR WORDS...: STDOUT and STDERR are each one of
#   empty          nothing at all
#   exact:TEXT     exactly TEXT (a final line end ignored)
#   has:REGEX      some line matches the extended regular expression
#   quick / full   the FILEFOUND paths are those of quick or full mode
#   null           the NUL-ended paths of quick mode and nothing else
check() {
  local name=$1 want_status=$2 want_out=$3 want_err=$4
  shift 4
  local status=0
  timeout 120 "$prog" "$@" > out 2> err || status=$?
  [ "$status" -eq "$want_status" ] || fail "$name: exit status $status, not $want_status; $(head -3 err)"
  expect "$name: standard output" "$want_out" out
  expect "$name: standard error" "$want_err" err
}

expect() {
  local what=$1 want=$2 file=$3
  case $want in
    empty) [ ! -s "$file" ] || fail "$what is not empty: $(head -3 "$file")" ;;
    exact:*) [ "$(cat "$file")" = "${want#exact:}" ] || fail "$what: $(head -5 "$file")" ;;
    has:*) grep -qE -- "${want#has:}" "$file" || fail "$what lacks ${want#has:}: $(head -5 "$file")" ;;
    quick)
      [ "$(grep '^FILEFOUND' "$file" | sed 's/^FILEFOUND [0-9]*: "\(.*\)"$/\1/' | sort)" = "$work/a/new.txt" ] ||
        fail "$what: quick mode's answer expected: $(grep FILEFOUND "$file")" ;;
    full)
      [ "$(grep '^FILEFOUND' "$file" | sed 's/^FILEFOUND [0-9]*: "\(.*\)"$/\1/' | sort)" = "$full_paths" ] ||
        fail "$what: full mode's answer expected: $(grep FILEFOUND "$file")" ;;
    null)
      [ "$(tr '\0' '\n' < "$file")" = "$work/a/new.txt" ] && [ "$(tail -c 1 "$file" | od -An -c | tr -d ' ')" = '\0' ] ||
        fail "$what: one NUL-ended path expected: $(od -c "$file" | head -3)" ;;
    *) fail "bad expectation $want" ;;
  esac
}

usage='has:^Usage: sondmark \[OPTION\]\.\.\. \[DIR_A DIR_B \[FULL\]\]$'
check "no words" 2 empty "$usage"
check "one directory" 2 empty "has:two directories are needed without a display"
check "unknown option" 2 empty "has:^sondmark: unknown option '--bogus'$" --bogus a b
check "unknown short option" 2 empty "has:^sondmark: unknown option '-x'$" a b -x
check "catalogue without a file" 2 empty "has:option '--catalogue' needs a value" a b --catalogue
check "--help" 0 "has:Thumbs\.db" empty --help
check "--help usage" 0 "$usage" empty --help
check "--version" 0 "exact:Sondmark 1.0.3.0" empty --version
check "two directories" 0 quick empty a b
check "log lines on standard output" 0 "has:^[0-9]+:INN WinMain\(\) Sondmark started !" empty a b
# Full mode leaves checksums that quick mode then also uses: its rows have a catalogue
# of their own.
check "FULL" 0 full empty --catalogue cat/full.db a b FULL
check "full, small letters" 0 full empty --catalogue cat/full.db a b full
check "--full" 0 full empty --catalogue cat/full.db --full a b
# A mistyped FULL, or a word after it, runs nothing: no quick check in place of a full one.
only_full=": only FULL may follow the two directories"
check "FUL" 2 empty "has:^sondmark: unexpected word 'FUL'$only_full$" --catalogue typo/cat.db a b FUL
check "FULLY" 2 empty "has:^sondmark: unexpected word 'FULLY'$only_full$" --catalogue typo/cat.db a b FULLY
check "extra word" 2 empty "has:^sondmark: unexpected word 'extra'$only_full$" --catalogue typo/cat.db a b FULL extra
check "two wrong words" 2 empty "has:^sondmark: unexpected words 'ful' 'x'$only_full$" --catalogue typo/cat.db a b ful x
check "a wrong word, usage" 2 empty "$usage" --catalogue typo/cat.db a b FUL
[ -z "$(ls -A typo)" ] || fail "a wrong word: the run went on"
check "-q" 0 "exact:$quick" empty -q a b
check "--quiet after the directories" 0 "exact:$quick" empty a b --quiet
check "-0" 0 null empty -0 a b
check "--null" 0 null empty a b --null
for words in "--copies" "--copies a" "--copies --check-catalogue" "--copies --against m a" \
  "--copies --write-manifest m a" "--copies --hash-all a"; do
  # shellcheck disable=SC2086  # the words of the command line
  check "$words" 2 empty "has:^sondmark: --copies needs DIR_A and DIR_B$" $words
done
check "--copies after the directories" 0 "has:^COPYFOUND [01]: \"$work/a/f.txt\" \"$work/b/g.txt\"$" \
  empty -q a b --copies
check "--catalogue" 0 "exact:$quick" empty -q --catalogue cat/mine.db a b
[ -s cat/mine.db ] || fail "--catalogue: no catalogue in cat/"
[ -s cat/Sondmark-DEBUG.log ] || fail "--catalogue: the log is not beside the catalogue"
grep -q "Opened database file OK '$work/cat/mine.db'" cat/Sondmark-DEBUG.log || fail "--catalogue: log"
check "--catalogue in no folder" 2 empty "has:no folder for the catalogue: $work/none is not a directory" \
  --catalogue none/x.db a b
check "--check-catalogue" 0 "has:is sound" empty --check-catalogue --catalogue cat/mine.db
check "--no-wait, free catalogue" 0 "exact:$quick" empty -q --no-wait a b
# Another process holds the catalogue's lock (this shell): --no-wait ends at once.
exec {held}> cat/mine.db.lock
flock "$held"
check "--no-wait, busy catalogue" 2 empty "exact:sondmark: another check is using this catalogue (--no-wait)" \
  -q --no-wait --catalogue cat/mine.db a b
flock -u "$held"
exec {held}>&-

# -q keeps the log in the log file, not on standard output.
log="$HOME/.local/share/Sondmark-DEBUG.log"
before=$(grep -c 'INN WinMain' "$log")
check "-q log" 0 "exact:$quick" empty -q a b
[ "$(grep -c 'INN WinMain' "$log")" -eq $((before + 1)) ] || fail "-q: the log file missed the run"

echo "options end to end: OK"
