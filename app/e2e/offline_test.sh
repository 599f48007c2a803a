#!/usr/bin/env bash
# Checks with B away, end to end: after B has been renamed away, an offline check gives the
# answer of the check that read B (quick mode) and of sha1sum, lists and counts the files
# that B's stored rows cannot decide (FULL after quick checks only), and changes no row of
# B; after --hash-all of B nothing is undecided. The first line on standard error says
# that B was not read (and, for a B the catalogue knows nothing of, that it knows nothing);
# -0, --json and --copies give the same answer; without --offline a missing B fails as
# before.
#   bash offline_test.sh PATH_TO_SONDMARK
# shellcheck source=setup.sh
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh" "$1"

A="$work/A"
B="$work/B"
mkdir -p "$A/sub" "$B/deep"
# Copies with their times (matched by time in quick mode, never hashed by it), each of a
# size of its own.
printf 'kept one' > "$A/kept1"
printf 'kept number two' > "$A/sub/kept2"
cp -p "$A/kept1" "$B/deep/k1"
cp -p "$A/sub/kept2" "$B/k2"
# Copies with other times (hashed by quick mode), and files without a copy.
printf 'moved' > "$A/sub/moved"
printf 'moved' > "$B/deep/moved elsewhere"
touch -d '2020-01-01 12:00' "$B/deep/moved elsewhere"
printf 'only in A, 22 bytes..' > "$A/only"
printf 'ONLY IN A, 22 BYTES..' > "$B/same size"  # A's size, other content
touch -d '2021-05-05 08:00' "$B/same size"
printf 'no size like it in B' > "$A/sub/alone"
printf 'only in B' > "$B/only in B"
: > "$A/empty"

rows_of_b() {
  sqlite3 "$catalogue" "SELECT dirpath, filename, size, mtime, mtimensec, ctime, checksum, \
    mtimechecksum FROM files WHERE dirpath LIKE '$B/%' ORDER BY 1, 2"
}

# The independent answer: the files of A (size above 0) whose size and sha1sum no file of B
# has.
expected=$(independent_answer "$A" "$B" | tr '\0' '\n')
[ "$(wc -l <<< "$expected")" -eq 2 ] || fail "generator: expected 2 files without a copy"


# check NAME STATUS ARGS...: runs the program with -q and ARGS, which must exit STATUS.
check() {
  local name=$1 want=$2 status=0
  shift 2
  timeout 300 "$prog" -q "$@" > "$name.out" 2> "$name.err" || status=$?
  [ "$status" -eq "$want" ] || fail "$name: exit status $status, not $want: $(cat "$name.err")"
}

# Let the files' times age past the racy window, so that their checksums are kept.
sleep 0.2
check online 0 "$A" "$B"
[ "$(found_set online.out)" = "$expected" ] || fail "online: $(found_set online.out)"

mv "$B" "$work/B.away"
# Without --offline, a B that is not there fails as it always did: every file of A listed.
check missing 2 "$A" "$B"
[ "$(found_set missing.out | wc -l)" -eq 5 ] || fail "missing B: not every file of A listed"
grep -q "^cannot read directory $B: No such file or directory$" missing.err ||
  fail "missing B: no line about B: $(cat missing.err)"

before=$(rows_of_b)
[ "$(wc -l <<< "$before")" -eq 5 ] || fail "the catalogue does not hold B's 5 rows: $before"

# Quick mode: decided on the stored rows as the check that read B decided.
check quick 0 --offline "$A" "$B"
[ "$(found_set quick.out)" = "$expected" ] || fail "offline quick: $(found_set quick.out)"
head -1 quick.err | grep -Eq "^B was not read \(--offline\): the catalogue holds 5 files of $B, last scanned [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8} [+-][0-9]{4}$" ||
  fail "offline quick: first line: $(head -1 quick.err)"
! grep -q 'could not be decided' quick.err || fail "offline quick: undecided files: $(cat quick.err)"

# FULL: the copies that quick mode matched by time have no checksum in B: undecided,
# listed and counted, and the answer is incomplete.
check full 2 --offline "$A" "$B" FULL
[ "$(found_set full.out)" = "$(printf '%s\n' "$expected" "$A/kept1" "$A/sub/kept2" | LC_ALL=C sort)" ] ||
  fail "offline FULL: $(found_set full.out)"
grep -qx '2 files could not be decided without B; they are listed' full.err ||
  fail "offline FULL: no count of the undecided: $(cat full.err)"
[ "$(wc -l < full.err)" -eq 2 ] || fail "offline FULL: other lines on standard error: $(cat full.err)"

# The same answer in the other forms.
status=0
"$prog" -0 --offline "$A" "$B" FULL > null.out 2> null.err || status=$?
[ "$status" -eq 2 ] || fail "-0: exit status $status"
[ "$(tr '\0' '\n' < null.out | LC_ALL=C sort)" = "$(found_set full.out)" ] || fail "-0: $(tr '\0' '\n' < null.out)"
status=0
"$prog" --json --offline "$A" "$B" FULL > json.out 2> json.err || status=$?
[ "$status" -eq 2 ] || fail "--json: exit status $status"
[ "$(tail -1 json.out)" = '{"found":4,"unreadable":0,"complete":false,"mode":"full"}' ] ||
  fail "--json counts: $(tail -1 json.out)"

# The list of copies names no undecided file as having one.
check copies 2 --copies --offline "$A" "$B" FULL
[ "$(sed -n 's/^COPYFOUND [0-9]*: "\([^"]*\)" .*$/\1/p' copies.out)" = "$A/sub/moved" ] ||
  fail "--copies: $(cat copies.out)"
grep -qx '2 files could not be decided without B; they are not listed' copies.err ||
  fail "--copies: no count of the undecided: $(cat copies.err)"

# No offline check has changed or removed a row of B.
[ "$(rows_of_b)" = "$before" ] || fail "B's rows changed: $(diff <(echo "$before") <(rows_of_b))"

# --hash-all while B is there: a later offline check decides every file.
mv "$work/B.away" "$B"
check hash_all 0 --hash-all "$B"
mv "$B" "$work/B.away"
check decided 0 --offline "$A" "$B" FULL
[ "$(found_set decided.out)" = "$expected" ] || fail "after --hash-all: $(found_set decided.out)"
[ "$(wc -l < decided.err)" -eq 1 ] || fail "after --hash-all: $(cat decided.err)"

# A B that the catalogue knows nothing of (a mistyped directory): every file of A listed,
# and the answer is incomplete.
check unknown 2 --offline "$A" "$work/B.typo"
[ "$(found_set unknown.out | wc -l)" -eq 5 ] || fail "unknown B: not every file of A listed"
[ "$(cat unknown.err)" = "B was not read (--offline): the catalogue holds no files of $work/B.typo and records no scan of it" ] ||
  fail "unknown B: $(cat unknown.err)"

# What an offline check cannot take from B's stored rows is a usage error.
for words in "--exclude x" "--one-file-system" "--hash-all" "--against m"; do
  # shellcheck disable=SC2086  # the words are options
  check "usage" 2 --offline $words "$A" "$B"
  grep -q '^sondmark: --offline cannot go with' usage.err || fail "--offline $words: $(cat usage.err)"
done

echo "offline checks: OK"
