#!/usr/bin/env bash
# A stored checksum must serve only the exact file it was taken from. Each case makes a
# small pair, checks it once in FULL mode (so checksums are stored), edits the pair the
# way restores, syncs and editors do, checks again, and compares the FILEFOUND set with
# an answer computed here with sha1sum. Then: quick mode's sub-second times, a path
# deeper than PATH_MAX, a tree that is not there, and a catalogue of the older schema.
#   bash trust_test.sh PATH_TO_SONDMARK
# shellcheck source=setup.sh
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh" "$1"



# expected A B: the files of A (size above 0) with no file of B of the same size and SHA-1.
expected() { independent_answer "$1" "$2" | tr '\0' '\n'; }

# check NAME A B [MODE...]: runs the program, which must exit 0 with the true answer.
check() {
  local name=$1 a=$2 b=$3 status=0
  shift 3
  timeout 300 "$prog" "$a" "$b" "$@" > "$name.out" 2> "$name.err" || status=$?
  [ "$status" -eq 0 ] || fail "$name: exit status $status; $(tail -3 "$name.err")"
  diff <(found_set "$name.out") <(expected "$a" "$b") > "$name.diff" ||
    fail "$name: answer differs from sha1sum's: $(cat "$name.diff")"
}

# ---- edits between two FULL checks -----------------------------------------------------
# Each edit runs in the case's folder, which holds A/ and B/: A/r.txt ("v2", with a
# sub-second mtime), its copy B/r.txt (cp -p), and A/keep.txt with its copy B/keep.txt.
edit_restore_mtime_ns() {  # same size, other content, mtime put back with its nanoseconds
  touch -r B/r.txt ref; printf 'v3' > B/r.txt; touch -r ref B/r.txt
}
edit_mtime_back() {  # same size, other content, an older mtime
  printf 'v4' > B/r.txt; touch -d 2020-01-01 B/r.txt
}
edit_older_copy_over() {  # an older version copied over the copy, with its own mtime
  printf 'v1' > old; touch -d 2023-01-01 old; cp -p old B/r.txt
}
edit_growth_older_mtime() {  # the original grows while its mtime goes back
  printf 'more' >> A/r.txt; touch -d 2024-04-01 A/r.txt
}
edit_chmod_only() { chmod 600 B/r.txt; }
edit_rename() { mkdir -p B/sub; mv B/r.txt B/sub/renamed.bin; }
edit_delete() { rm B/r.txt; }
edit_new_file() { printf 'brand new' > A/new.txt; }
edit_other_inode_same_stat() {  # new content, same size and times, another inode
  printf 'v9' > swap; touch -r B/r.txt swap; chmod --reference=B/r.txt swap; mv swap B/r.txt
}

for edit in restore_mtime_ns mtime_back older_copy_over growth_older_mtime chmod_only \
            rename delete new_file other_inode_same_stat; do
  dir="$work/case-$edit"
  mkdir -p "$dir/A" "$dir/B"
  (cd "$dir"
   printf 'v2' > A/r.txt
   touch -d '2024-05-01 10:00:00.123456789' A/r.txt
   cp -p A/r.txt B/
   printf 'kept' > A/keep.txt
   cp -p A/keep.txt B/)
  # Let the files' times age past the racy window (50 ms), so that their checksums are kept.
  sleep 0.1
  check "$edit-1" "$dir/A" "$dir/B" FULL
  (cd "$dir" && "edit_$edit")
  sleep 0.1
  check "$edit-2" "$dir/A" "$dir/B" FULL
done

# ---- quick mode at the precision the files carry ----------------------------------------
q="$work/quick"
mkdir -p "$q/A" "$q/B"
# Each case has a size of its own: quick mode hashes every file of a size that has an
# unmatched file, which would decide the other cases by content too.
# Same second, other nanoseconds, other content: not taken for a copy.
printf 'one' > "$q/A/ns-differ.txt"; touch -d '@1700000000.100000000' "$q/A/ns-differ.txt"
printf 'two' > "$q/B/ns-differ.txt"; touch -d '@1700000000.200000000' "$q/B/ns-differ.txt"
# Same time to the nanosecond, other content: taken for a copy without reading.
printf 'abcd' > "$q/A/ns-same.txt"; touch -d '@1700000100.300000000' "$q/A/ns-same.txt"
printf 'wxyz' > "$q/B/ns-same.txt"; touch -d '@1700000100.300000000' "$q/B/ns-same.txt"
# One side in whole seconds (a FAT or zip copy), other content: matched by seconds.
printf 'pqrst' > "$q/A/whole.txt"; touch -d '@1700000200.400000000' "$q/A/whole.txt"
printf 'uvwxy' > "$q/B/whole.txt"; touch -d '@1700000200' "$q/B/whole.txt"
# Past the racy window of the change times that touch gave them, so that checksums are kept.
sleep 0.1
status=0
timeout 300 "$prog" "$q/A" "$q/B" > quick.out 2> quick.err || status=$?
[ "$status" -eq 0 ] || fail "quick: exit status $status"
[ "$(found_set quick.out)" = "$q/A/ns-differ.txt" ] ||
  fail "quick mode: $(found_set quick.out | tr '\n' ' ')"
sqlite3 "$catalogue" "SELECT filename FROM files WHERE checksum <> '' AND dirpath LIKE '$q/%'" \
  > quick-hashed.txt
[ "$(sort -u quick-hashed.txt | tr '\n' ' ')" = "ns-differ.txt " ] ||
  fail "quick mode hashed $(tr '\n' ' ' < quick-hashed.txt), expected only ns-differ.txt"

# ---- a file deeper than PATH_MAX ----------------------------------------------------------
deep="$work/deep"
mkdir -p "$deep/A" "$deep/B"
name=$(printf 'd%.0s' $(seq 1 100))
(cd "$deep/A"
 for _ in $(seq 1 50); do mkdir "$name"; cd "$name"; done
 printf 'deep content' > deep.txt)
printf 'deep content' > "$deep/B/copy.txt"
sleep 0.1
# (Too deep for stat and sha1sum, so the answer is stated here: B holds the copy.)
for mode in FULL quick; do
  status=0
  timeout 300 "$prog" "$deep/A" "$deep/B" ${mode/quick/} > "deep-$mode.out" 2>&1 || status=$?
  [ "$status" -eq 0 ] || fail "deep $mode: exit status $status: $(grep -v "^[0-9]*:" "deep-$mode.out" | tail -5 | cut -c1-300)"
  grep -q ':Found 0 files in A not anywhere in B' "deep-$mode.out" && ! grep -q '^FILEFOUND' "deep-$mode.out" ||
    fail "deep $mode: the deep file was reported although B holds a copy"
done

# ---- a tree that is not there keeps its rows ------------------------------------------------
t="$work/away"
mkdir -p "$t/A" "$t/B/sub"
for i in 1 2 3; do printf 'file %s' "$i" > "$t/A/f$i.txt"; cp -p "$t/A/f$i.txt" "$t/B/sub/"; done
sleep 0.1
check away-1 "$t/A" "$t/B" FULL
snapshot() {
  sqlite3 "$catalogue" "SELECT dirpath, filename, checksum, mtimechecksum FROM files
                        WHERE dirpath LIKE '$t/B/%' ORDER BY dirpath, filename"
}
snapshot > away-before.txt
[ "$(grep -c '|[0-9A-F]\{40\}|' away-before.txt)" -eq 3 ] || fail "B's checksums not stored"
mv "$t/B" "$t/B-unmounted"
status=0
timeout 300 "$prog" "$t/A" "$t/B" FULL > away-2.out 2> away-2.err || status=$?
[ "$status" -eq 2 ] || fail "missing B: exit status $status, expected 2"
[ "$(found_set away-2.out | wc -l)" -eq 3 ] || fail "missing B: not every file of A reported"
snapshot > away-during.txt
diff away-before.txt away-during.txt || fail "missing B: its rows or checksums changed"
mv "$t/B-unmounted" "$t/B"
check away-3 "$t/A" "$t/B" FULL
snapshot > away-after.txt
diff away-before.txt away-after.txt || fail "B back: its files were hashed again"

# ---- a catalogue of the older schema is upgraded in place -------------------------------------
u="$work/upgrade"
mkdir -p "$u/A" "$u/B"
printf 'same' > "$u/A/same.txt"; cp -p "$u/A/same.txt" "$u/B/"
printf 'edit' > "$u/A/edited.txt"; cp -p "$u/A/edited.txt" "$u/B/"
sleep 0.1
check upgrade-1 "$u/A" "$u/B" FULL
# The rows as the older program kept them: the table without the state columns.
old="$work/old.sqlite"
sqlite3 "$old" "CREATE TABLE files ( key INTEGER PRIMARY KEY, dirpathtoplevel VARCHAR(32768)
  collate nocase, dirpath VARCHAR(32768) collate nocase, filename VARCHAR(256) collate nocase,
  filenameorig VARCHAR(256), filetype VARCHAR (32) collate nocase, size INTEGER,
  mtime INTEGER, checksum VARCHAR(32), mtimechecksum INTEGER, flag INT );
  ATTACH '$catalogue' AS new;
  INSERT INTO files SELECT key, dirpathtoplevel, dirpath, filename, filenameorig, filetype,
    size, mtime, checksum, mtimechecksum, flag FROM new.files;"
rm -f "$catalogue" "$catalogue-wal" "$catalogue-shm"
mv "$old" "$catalogue"
sum_of() {
  sqlite3 "$catalogue" "SELECT checksum || '|' || mtimechecksum FROM files
                        WHERE dirpath = '$u/$1/' AND filename = '$2'"
}
kept=$(sum_of A same.txt)
[ -n "$kept" ] || fail "upgrade: no checksum in the older catalogue"
# Same size, other content and an mtime one second later: the older rule's blind spot is
# not at stake here, the checksum must simply go.
printf 'EDIT' > "$u/A/edited.txt"; touch -d "@$(( $(stat -c %Y "$u/B/edited.txt") + 1 ))" "$u/A/edited.txt"
sleep 0.1
check upgrade-2 "$u/A" "$u/B" FULL
[ "$(sum_of A same.txt)" = "$kept" ] || fail "upgrade: an unchanged file's checksum was not kept"
missing=$(sqlite3 "$catalogue" "SELECT count(*) FROM files WHERE dirpath LIKE '$u/%' AND (
  ctime IS NULL OR inode IS NULL OR device IS NULL OR mtimensec IS NULL OR ctimensec IS NULL )")
[ "$missing" -eq 0 ] || fail "upgrade: $missing rows without their file's state"

# ---- an unreadable directory of B keeps its rows, and they match nothing meanwhile --------
# Access rights do not bind root, so root runs this case as the user nobody.
unprivileged_user
if [ "${as_user[0]:-}" != skip ]; then
  l="$work/locked"
  mkdir -p "$l/A" "$l/B/sub"
  printf 'only copy inside' > "$l/A/a.txt"; cp -p "$l/A/a.txt" "$l/B/sub/"
  printf 'copy outside' > "$l/A/b.txt"; cp -p "$l/A/b.txt" "$l/B/"
  chmod -R a+rX "$l"
  [ "$(id -u)" -eq 0 ] && chown -R 65534:65534 "$l"
  lcat="${as_user[*]:+$work/nobody-home/.local/share/Sondmark.sqlite}"
  lcat="${lcat:-$catalogue}"
  locked_run() {  # locked_run NAME: runs a FULL check of the pair, leaves its status in $status
    status=0
    (cd "$work"; timeout 300 "${as_user[@]}" "$prog" "$l/A" "$l/B" FULL) > "$1.out" 2> "$1.err" ||
      status=$?
  }
  sub_rows() {
    sqlite3 "$lcat" "SELECT filename, checksum, mtimechecksum FROM files WHERE dirpath = '$l/B/sub/'"
  }
  sleep 0.1
  locked_run locked-1
  [ "$status" -eq 0 ] && [ -z "$(found_set locked-1.out)" ] || fail "locked: first check"
  sub_rows > locked-before.txt
  [ "$(grep -c '|[0-9A-F]\{40\}|' locked-before.txt)" -eq 1 ] || fail "locked: no checksum stored"
  chmod 000 "$l/B/sub"
  locked_run locked-2
  chmod 755 "$l/B/sub"
  [ "$status" -eq 2 ] || fail "unreadable directory of B: exit status $status, expected 2"
  [ "$(found_set locked-2.out)" = "$l/A/a.txt" ] ||
    fail "unreadable directory of B: its rows stood for copies: $(found_set locked-2.out)"
  sub_rows > locked-during.txt
  diff locked-before.txt locked-during.txt || fail "unreadable directory of B: its rows changed"
  locked_run locked-3
  [ "$status" -eq 0 ] && [ -z "$(found_set locked-3.out)" ] || fail "locked: check after"
  sub_rows > locked-after.txt
  diff locked-before.txt locked-after.txt || fail "readable again: its file was hashed again"
else
  echo "skipped: unreadable directory (root without setpriv)" >&2
fi

echo "checksum trust end to end: OK"
