#!/usr/bin/env bash
# The filter options over one small pair, in both modes: --exclude in each of its forms
# (name glob, path glob with a /, trailing / for directories), the size bounds with their
# suffixes, and --one-file-system over a tmpfs mounted inside both trees (skipped with a
# message where mounting is not allowed). Each answer is worked out here with find and
# sha1sum; what is left out must never stand for a copy. Afterwards, a run without the
# options must find every row kept and hash nothing again.
#   bash filters_test.sh PATH_TO_SONDMARK
# shellcheck source=setup.sh
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh" "$1"

A="$work/tree A"
B="$work/tree B"
mounts=()
# The mounts go before the scratch folder does.
clean_up() {
  local m
  for m in "${mounts[@]}"; do umount "$m" 2> /dev/null; done
  chmod -R u+rwx "$work" 2> /dev/null
  rm -rf "$work"
}
trap clean_up EXIT

pad() { printf "%$1s" "$2"; }

put "$A/kept.txt" "has a copy in B"
copy "$A/kept.txt" "$B/x/kept copy.txt"
put "$A/only.txt" "no copy anywhere"
put "$A/junk.tmp" "a temporary file"
put "$A/dup.txt" "its only copy in B is a .tmp"
copy "$A/dup.txt" "$B/dup.tmp"
put "$A/build/out.bin" "built output"
put "$A/notes/build" "a file named build"
put "$A/copied.txt" "its only copy in B lies in build/"
copy "$A/copied.txt" "$B/build/copied.txt"
put "$A/src/gen/x.c" "generated source"
put "$A/other/src/gen/y.c" "not below the top's src/gen"
put "$A/Thumbs.db" "thumbnails"
put "$A/empty" ""
put "$A/small.dat" "tiny"
put "$A/mid.dat" "$(pad 600 mid)"
put "$A/big.dat" "$(pad 3000 big)"
copy "$A/big.dat" "$B/big copy.dat"
put "$A/exact1k.dat" "$(pad 1024 k)"
copy "$A/mid.dat" "$B/small/mid.dat"
put "$B/small/tiny copy" "tiny"
touch -r "$A/small.dat" "$B/small/tiny copy"

sql() { sqlite3 "$catalogue" "$1"; }

# files_of TOP FIND_ARGS...: "size sha1 path" of every file of TOP that takes part, where
# FIND_ARGS (with @ for TOP) are find's tests of what is left out (pruned) followed by
# "--" and the tests a file must pass.
files_of() {
  local top=$1 leave=() keep=()
  shift
  while [ $# -gt 0 ] && [ "$1" != -- ]; do leave+=("${1//@/$top}"); shift; done
  [ $# -gt 0 ] && shift
  keep=("$@")
  find "$top" -mindepth 1 \( "${leave[@]}" \) -prune -o -type f ! -name Thumbs.db -size +0c \
    "${keep[@]}" -print0 | while IFS= read -r -d '' f; do
    printf '%s %s %s\n' "$(stat -c %s "$f")" "$(sha1sum < "$f" | cut -c1-40)" "$f"
  done
}
# expected FIND_ARGS...: the files of A without a copy among the files of B, sorted.
expected() {
  files_of "$B" "$@" | cut -d' ' -f1,2 | sort -u > b.keys
  files_of "$A" "$@" | while read -r size sum path; do
    grep -qx "$size $sum" b.keys || printf '%s\n' "$path"
  done | LC_ALL=C sort
}

# run NAME OPTIONS...: a check with the options, in the mode of $mode; its answer must
# equal expected's (in expected.txt) and its exit status 0.
run() {
  local name=$1 status=0
  shift
  timeout 300 "$prog" -q "$@" "$A" "$B" $mode > "$name.out" 2> "$name.err" || status=$?
  [ "$status" -eq 0 ] || fail "$name ($mode): exit status $status: $(cat "$name.err")"
  diff <(found_set "$name.out") expected.txt > "$name.diff" ||
    fail "$name ($mode): answer differs (< program, > expected): $(cat "$name.diff")"
}

# ---- the whole pair first, in both modes: every row made, every checksum taken that
# either mode takes ----
expected -false -- > expected.txt
for mode in "" FULL; do run baseline; done
rows_before=$(sql "SELECT dirpath, filename FROM files ORDER BY 1, 2")
checksums > hashed-1.txt
grep -q '|[0-9A-F]\{40\}|' hashed-1.txt || fail "the baseline stored no checksum"

# name | options | find's tests of what is left out | find's tests of a file kept
cases=(
  "name glob|--exclude *.tmp|-name *.tmp|"
  "name glob on files and directories|--exclude build|-name build|"
  "directories only|--exclude build/|-type d -name build|"
  "path glob|--exclude src/gen/*|-path @/src/gen/*|"
  "leading slash|--exclude /src/gen/|-type d -path @/src/gen|"
  "repeated|--exclude *.tmp --exclude build/ --exclude *.c|-name *.tmp -o -type d -name build -o -name *.c|"
  "size bounds|--min-size 100 --max-size 2K|-false|-size +99c -size -2049c"
  "exact bounds|--min-size 1k --max-size 1K|-false|-size 1024c"
  "bounds and patterns|--min-size 5 --exclude *.tmp|-name *.tmp|-size +4c"
)
for mode in "" FULL; do
  for entry in "${cases[@]}"; do
    IFS='|' read -r name options leave keep <<< "$entry"
    set -f
    # shellcheck disable=SC2086  # the fields are lists of words
    expected $leave -- $keep > expected.txt
    # shellcheck disable=SC2086
    run "${name// /-}" $options
    set +f
    [ "$(sql "SELECT dirpath, filename FROM files ORDER BY 1, 2")" = "$rows_before" ] ||
      fail "$name ($mode): rows of the catalogue went or came"
  done
done

# Left out of B, a copy stands for nothing: dup.txt and copied.txt must be listed.
mode=FULL
set -f
expected -name '*.tmp' -o -type d -name build -- > expected.txt
set +f
if ! grep -q 'dup.txt$' expected.txt || ! grep -q 'copied.txt$' expected.txt; then
  fail "the pair does not test copies that are left out"
fi
run "copies-left-out" --exclude '*.tmp' --exclude build/

# A wrong size is a usage error.
for bad in "--min-size 1x" "--max-size K" "--min-size 2K --max-size 1K" "--max-size 99999999999999999999G"; do
  status=0
  # shellcheck disable=SC2086
  timeout 60 "$prog" $bad "$A" "$B" > bad.out 2> bad.err || status=$?
  [ "$status" -eq 2 ] || fail "'$bad' gave exit status $status"
  [ ! -s bad.out ] || fail "'$bad' printed a report"
done

# ---- the pair without options: the rows are all there and nothing is hashed again ----
sleep 1.1
expected -false -- > expected.txt
for mode in "" FULL; do run after; done
checksums > hashed-2.txt
diff hashed-1.txt hashed-2.txt || fail "a run without the options hashed again"

# ---- --one-file-system over a tmpfs inside each tree ----
mkdir -p "$A/mnt" "$B/mnt"
if ! mount -t tmpfs sondmark-test "$A/mnt" 2> /dev/null; then
  echo "filters: --one-file-system not tested: mounting a tmpfs is not allowed here"
  exit 0
fi
mounts+=("$A/mnt")
mount -t tmpfs sondmark-test "$B/mnt" || fail "could mount one tmpfs but not a second"
mounts+=("$B/mnt")
put "$A/mnt/on the mount.txt" "only on A's mount"
put "$A/mnt/deeper/more.txt" "deeper on A's mount"
put "$A/with copy on mount.txt" "its only copy is on B's mount"
copy "$A/with copy on mount.txt" "$B/mnt/copy.txt"
for mode in "" FULL; do
  expected -false -- > expected.txt
  run crossing
  expected -path @/mnt -- > expected.txt
  grep -q 'with copy on mount.txt$' expected.txt || fail "the mount case tests nothing"
  run one-file-system --one-file-system
  grep -q "Skipped $A/mnt: it is on another file system" "$HOME/.local/share/Sondmark-DEBUG.log" ||
    fail "the log does not name the directory on another file system"
done
# The mount's rows stayed through the runs that did not enter it.
[ "$(sql "SELECT count(*) FROM files WHERE filename = 'more.txt'")" -eq 1 ] ||
  fail "rows of the directory not entered were swept"
echo "filters: OK"
