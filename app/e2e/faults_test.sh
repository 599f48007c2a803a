#!/usr/bin/env bash
# Faults around the program must never give a wrong answer with exit status 0. Two real
# processes on one catalogue (overlapping and different pairs); catalogues damaged from
# outside (a text file, half a file, a directory, bytes written into an index page, one
# letter of an index entry, a run killed); a catalogue on a full file system; directories
# and files that cannot be read.
# Every answer given is compared with one computed here with sha1sum.
#   bash faults_test.sh PATH_TO_SONDMARK
# shellcheck source=setup.sh
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh" "$1"

share="$HOME/.local/share"
catalogue="$share/Sondmark.sqlite"


# expected A B [SKIP...]: the files of A (size above 0) with no file of B of the same size
# and SHA-1; paths beginning with a SKIP are neither files of A nor copies in B.
expected() { independent_answer "$@" | tr '\0' '\n'; }

# make_tree DIR N SEED: N small files in a few folders, contents depending on SEED.
make_tree() {
  local i
  for ((i = 0; i < $2; i++)); do
    mkdir -p "$1/d$((i % 7))"
    printf 'file %d of tree %s %*s\n' "$i" "$3" $((i % 50)) "" > "$1/d$((i % 7))/f$i.txt"
  done
}

# answer A B: the file of the expected answer of a pair, computed once (the trees do not
# change), in the script's own shell.
declare -A answers=()
answer() {
  local key="$1|$2"
  if [ -z "${answers[$key]+x}" ]; then
    answers[$key]="$work/expected.${#answers[@]}"
    expected "$1" "$2" > "${answers[$key]}"
  fi
  answered="${answers[$key]}"
}

# check NAME A B [MODE]: runs the program; exit status 0 and the true answer required.
check() {
  local name=$1 a=$2 b=$3 status=0
  shift 3
  timeout 300 "$prog" "$a" "$b" "$@" > "$name.out" 2> "$name.err" || status=$?
  [ "$status" -eq 0 ] || fail "$name: exit status $status; $(tail -3 "$name.err")"
  answer "$a" "$b"
  diff <(found_set "$name.out") "$answered" > "$name.diff" ||
    fail "$name: answer differs from sha1sum's: $(cat "$name.diff")"
}

mkdir -p P1/A P1/B P2/A P2/B
make_tree P1/A 120 one
make_tree P1/B 80 one       # holds copies of the first 80 files of P1/A
make_tree P2/A 100 two
make_tree P2/B 50 other     # no copies
A1="$work/P1/A" B1="$work/P1/B" A2="$work/P2/A" B2="$work/P2/B"

# ---- two processes on one catalogue --------------------------------------------------
# The check lock is held from outside while both start, so that both must wait and then
# run one after the other; each answer must be its own pair's.
for pairs in "different:$A1:$B1:$A2:$B2" "overlapping:$A1:$B1:$A1:$B2"; do
  IFS=: read -r kind a1 b1 a2 b2 <<< "$pairs"
  check "warm-$kind" "$a1" "$b1" FULL
  touch "$catalogue.lock"
  flock "$catalogue.lock" sleep 2 &
  holder=$!
  sleep 0.3
  status1=0 status2=0
  timeout 300 "$prog" "$a1" "$b1" FULL > "$kind-1.out" 2> "$kind-1.err" & p1=$!
  timeout 300 "$prog" "$a2" "$b2" > "$kind-2.out" 2> "$kind-2.err" & p2=$!
  wait "$p1" || status1=$?
  wait "$p2" || status2=$?
  wait "$holder"
  [ "$status1" -eq 0 ] && [ "$status2" -eq 0 ] || fail "$kind pairs: exit status $status1, $status2"
  answer "$a1" "$b1"
  diff <(found_set "$kind-1.out") "$answered" || fail "$kind pairs: first answer differs"
  answer "$a2" "$b2"
  diff <(found_set "$kind-2.out") "$answered" || fail "$kind pairs: second answer differs"
  for n in 1 2; do
    [ "$(grep -cxF 'waiting for another check using this catalogue' "$kind-$n.err")" -eq 1 ] ||
      fail "$kind pairs: process $n did not say once that it waits: $(cat "$kind-$n.err")"
  done
done
# Without a holder from outside, the two simply never mix (this raced before the lock).
for round in 1 2; do
  status1=0 status2=0
  timeout 300 "$prog" "$A1" "$B1" > "race-1.out" 2> /dev/null & p1=$!
  timeout 300 "$prog" "$A2" "$B2" FULL > "race-2.out" 2> /dev/null & p2=$!
  wait "$p1" || status1=$?
  wait "$p2" || status2=$?
  [ "$status1" -eq 0 ] && [ "$status2" -eq 0 ] || fail "race $round: exit status $status1, $status2"
  answer "$A1" "$B1"
  diff <(found_set race-1.out) "$answered" > /dev/null || fail "race $round: first answer"
  answer "$A2" "$B2"
  diff <(found_set race-2.out) "$answered" > /dev/null || fail "race $round: second answer"
done

# ---- damaged catalogues ------------------------------------------------------------------
damage_text() { printf 'these are my notes, not a database\n' > "$catalogue"; }
damage_half() { truncate -s $(($(stat -c %s "$catalogue") / 2)) "$catalogue"; }
damage_directory() { rm -f "$catalogue"; mkdir -p "$catalogue/inside"; }
damage_index_page() {
  # 64 bytes over the cell pointers of the root page of the index of sizes.
  local page root
  page=$(sqlite3 "$catalogue" 'PRAGMA page_size')
  root=$(sqlite3 "$catalogue" "SELECT rootpage FROM sqlite_master WHERE name = 'size'")
  head -c 64 /dev/urandom | dd of="$catalogue" bs=1 seek=$(((root - 1) * page + 8)) conv=notrunc status=none
}
for kind in text half directory index_page; do
  check "before-$kind" "$A1" "$B1" FULL
  [ ! -e "$catalogue-wal" ] || fail "$kind: a clean close leaves no write-ahead log"
  "damage_$kind"
  check "after-$kind" "$A1" "$B1" FULL
  grep -q "^The catalogue $catalogue is damaged (.*): moved aside as $catalogue\.damaged-" \
    "after-$kind.err" || fail "$kind: no line about the damaged catalogue: $(cat "after-$kind.err")"
  aside=$(sed -n "s/.*: moved aside as \(.*\); a new one.*/\1/p" "after-$kind.err")
  [ -e "$aside" ] || fail "$kind: the damaged file is not at $aside"
  [ "$(sqlite3 "$catalogue" 'PRAGMA integrity_check')" = ok ] || fail "$kind: the new catalogue"
  check "next-$kind" "$A1" "$B1" FULL
  grep -q "moved aside" "next-$kind.err" && fail "$kind: moved aside again"
done

# One letter of the stored checksum of A/afile.txt changed inside the index
# dirpathkeysizechecksum, its table row left as it was: a check of the pages alone lets it
# through, and a run answering from that index lists afile.txt although B holds its copy.
# With the seal left stale, or removed, the next run moves the file aside instead.
mkdir -p X/A X/B X/catalogue
printf 'one file and its copy\n' > X/A/afile.txt
cp X/A/afile.txt X/B/bfile.txt
sleep 0.1  # past the racy window, so that the checksums are stored
own="$work/X/catalogue/Sondmark.sqlite"
for seal in stale none; do
  check "index-$seal-before" "$work/X/A" "$work/X/B" FULL --catalogue "$own"
  [ -s "$own.sealed" ] || fail "index entry, $seal seal: no seal after a clean close"
  sum=$(sqlite3 "$own" "SELECT checksum FROM files WHERE filename = 'afile.txt'")
  page=$(sqlite3 "$own" 'PRAGMA page_size')
  root=$(sqlite3 "$own" "SELECT rootpage FROM sqlite_master WHERE name = 'dirpathkeysizechecksum'")
  # The index of two rows is its root page alone; A's entry comes first.
  at=$(dd if="$own" bs="$page" skip=$((root - 1)) count=1 status=none | grep -obaF "$sum" |
    head -1 | cut -d: -f1)
  [ -n "$sum" ] && [ -n "$at" ] || fail "index entry, $seal seal: checksum not found in the index"
  letter=F
  [ "${sum:5:1}" = F ] && letter=0
  printf '%s' "$letter" | dd of="$own" bs=1 seek=$(((root - 1) * page + at + 5)) conv=notrunc status=none
  [ "$seal" = none ] && rm -f "$own.sealed"
  check "index-$seal-after" "$work/X/A" "$work/X/B" FULL --catalogue "$own"
  grep -q "^The catalogue $own is damaged (.*dirpathkeysizechecksum.*): moved aside as " \
    "index-$seal-after.err" ||
    fail "index entry, $seal seal: not moved aside: $(cat "index-$seal-after.err")"
done

# A run killed while it works leaves its marker: the next run checks the whole file first.
make_tree big/A 3000 big
timeout -s KILL 0.5 "$prog" "$work/big/A" "$B1" FULL > killed.out 2>&1 || true
# A run that closed cleanly sealed the file, which the next open finds unchanged.
check_kind="(unchanged since its last clean close)"
if ls "$catalogue".open-* > /dev/null 2>&1; then
  check_kind="after a run that did not close it (integrity_check)"
else
  echo "note: the run ended before it was killed" >&2
fi
check after-kill "$A1" "$B1" FULL
if ls "$catalogue".open-* > /dev/null 2>&1; then fail "markers left after a clean run"; fi
grep -qE "^[0-9]+:Checked the catalogue ${check_kind//[()]/.}: ok in [0-9]+ ms" after-kill.out ||
  fail "no check line '$check_kind' after the killed run"

# ---- a catalogue on a full file system ---------------------------------------------------
small="$work/small"
mkdir -p "$small"
if mount -t tmpfs -o size=2m tmpfs "$small" 2> /dev/null; then
  trap 'umount "$small" 2>/dev/null || true; chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"' EXIT
  deep="$work/full/A/$(printf 'a-long-folder-name-%.0s' $(seq 1 8))"
  make_tree "$deep" 6000 full
  status=0
  XDG_DATA_HOME="$small" timeout 300 "$prog" "$work/full/A" "$B1" > full.out 2> full.err || status=$?
  [ "$status" -eq 2 ] || fail "full disk: exit status $status"
  grep -q '^FILEFOUND' full.out && fail "full disk: a list was given"
  grep -qE '^[0-9]+:Found [0-9]+ files' full.out && fail "full disk: a count was given"
  grep -qF 'Comparison failed (the catalogue could not be written: database or disk is full)' full.err ||
    fail "full disk: standard error does not say why: $(tail -3 full.err)"
  grep -qE '^[0-9]+:Comparison failed \(the catalogue could not be written: database or disk is full\)' \
    full.out || fail "full disk: the log does not say why"
  # A catalogue on a disk that is full before the run begins: the open fails, and the
  # failure says why in SQLite's words for it.
  echo "new on a full disk" > "$work/full/A/late.txt"
  head -c 4194304 /dev/zero > "$small/filler" 2> /dev/null || true
  status=0
  XDG_DATA_HOME="$small" timeout 300 "$prog" -q "$work/full/A" "$B1" > full-2.out 2> full-2.err || status=$?
  [ "$status" -eq 2 ] || fail "full disk at the start: exit status $status"
  grep -qF 'Comparison failed (the catalogue could not be written: database or disk is full)' full-2.err ||
    fail "full disk at the start: $(tail -3 full-2.err)"
  umount "$small"
else
  echo "skipped: full file system (mounting a small tmpfs is not permitted here)" >&2
fi

# ---- directories and files that cannot be read ---------------------------------------------
# Access rights do not bind root, so root runs this case as the user nobody.
unprivileged_user
if [ "${as_user[0]:-}" != skip ]; then
  U="$work/unread"
  make_tree "$U/A" 40 u
  make_tree "$U/B" 30 u
  printf 'locked away in A\n' > "$U/A/d1/f-unique.txt"
  mkdir -p "$U/A/locked/deeper" "$U/B/locked"
  printf 'inside an unreadable folder of A\n' > "$U/A/locked/deeper/lost.txt"
  cp -p "$U/A/d2/f37.txt" "$U/B/locked/copy-of-37.txt"   # hidden: 37 has no other copy
  printf 'secret of A\n' > "$U/A/secret.txt"
  cp -p "$U/A/secret.txt" "$U/B/secret-copy.txt"          # a copy of an unreadable file
  cp -p "$U/A/d0/f35.txt" "$U/B/b-secret.txt"             # the only copy of 35, unreadable
  chmod -R a+rX "$U"
  want="$work/unread.expected"
  { expected "$U/A" "$U/B" "$U/A/locked" "$U/B/locked" "$U/A/secret.txt" "$U/B/b-secret.txt"
    echo "$U/A/d0/f35.txt"; echo "$U/A/secret.txt"; } | LC_ALL=C sort -u > "$want"
  chmod 000 "$U/A/locked" "$U/B/locked" "$U/A/secret.txt" "$U/B/b-secret.txt"
  status=0
  (cd "$work/nobody-home" && timeout 300 "${as_user[@]}" "$prog" "$U/A" "$U/B" FULL) \
    > unread.out 2> unread.err || status=$?
  chmod -R u+rwx,a+rX "$U"
  [ "$status" -eq 2 ] || fail "unreadable items: exit status $status"
  diff <(found_set unread.out) "$want" || fail "unreadable items: answer differs"
  # Standard error names each item once, in the system's words, and says nothing else.
  items=("cannot read directory $U/A/locked: Permission denied"
         "cannot read directory $U/B/locked: Permission denied"
         "cannot read file $U/A/secret.txt: Permission denied; it is listed as having no copy"
         "cannot read file $U/B/b-secret.txt: Permission denied")
  for item in "${items[@]}"; do
    [ "$(grep -cxF "$item" unread.err)" -eq 1 ] ||
      fail "unreadable items: '$item' not named once on standard error: $(cat unread.err)"
  done
  [ "$(tail -1 unread.err)" = "4 items could not be read; the list may be incomplete" ] ||
    fail "unreadable items: last line of standard error: $(tail -1 unread.err)"
  [ "$(wc -l < unread.err)" -eq 5 ] || fail "unreadable items: more on standard error: $(cat unread.err)"
  # The log keeps the system's report of each.
  grep -qF "Error from FindFirstFileW $U/A/locked:Permission denied" unread.out ||
    fail "unreadable items: the log lacks the directory's report"
  grep -qE '^[0-9]+:4 items could not be read; the list may be incomplete' unread.out ||
    fail "unreadable items: no count in the log"
  ! grep -q $'\r' unread.out || fail "unreadable items: a carriage return in standard output"

  # A catalogue folder that cannot be written, for a new catalogue and for one made before:
  # the failure says "readonly", not a misuse of the library.
  mkdir -p "$work/ro-new" "$work/ro-old"
  chown 65534:65534 "$work/ro-old" 2> /dev/null || true
  chmod 755 "$work/ro-new"
  (cd "$work/nobody-home" && "${as_user[@]}" "$prog" -q --catalogue "$work/ro-old/cat.db" "$U/A" "$U/B" FULL) \
    > /dev/null 2>&1 || true
  chmod 555 "$work/ro-old"
  for folder in ro-new ro-old; do
    status=0
    (cd "$work/nobody-home" && timeout 300 "${as_user[@]}" "$prog" -q --catalogue "$work/$folder/cat.db" \
      "$U/A" "$U/B") > ro.out 2> ro.err || status=$?
    [ "$status" -eq 2 ] || fail "read-only catalogue folder ($folder): exit status $status"
    grep -qF 'Comparison failed (the catalogue could not be written: attempt to write a readonly database' ro.err ||
      fail "read-only catalogue folder ($folder): $(cat ro.err)"
    ! grep -q 'bad parameter' ro.err || fail "read-only catalogue folder ($folder): $(cat ro.err)"
  done
else
  echo "skipped: unreadable items (root without setpriv)" >&2
fi

echo "faults end to end: OK"
