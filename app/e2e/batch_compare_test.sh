#!/usr/bin/env bash
# Runs the built program in batch mode as a user would, with no display: two generated
# trees with moved, renamed, deleted, modified and duplicated files. The FILEFOUND set
# must equal an answer computed here with sha1sum and stat; a second run of the same
# pair must hash nothing and give the same answer; the exit status, the settings file
# and the log file's lines are checked too.
#   bash batch_compare_test.sh PATH_TO_SONDMARK
# shellcheck source=setup.sh
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh" "$1"

A="$work/tree A"
B="$work/tree-B"
mkdir -p "$A" "$B"

# put FILE CONTENT MTIME: writes a file with a fixed modification time.
put() {
  mkdir -p "$(dirname "$1")"
  printf '%s' "$2" > "$1"
  touch -d "@$3" "$1"
}

t=1600000000
# Files of A, each with its own content and time.
for i in $(seq 1 40); do
  put "$A/d$((i % 4))/sub $((i % 3))/file $i.txt" "content of file number $i $(printf 'x%.0s' $(seq 1 $i))" $((t + i))
done
put "$A/unicode/Grüße – 漢字.txt" "unicode content" $((t + 100))
put "$A/quote's \"dir\"/semi;colon.txt" "quoted content" $((t + 101))
put "$A/dup/one.bin" "duplicated content" $((t + 102))
put "$A/dup/two.bin" "duplicated content" $((t + 103))
put "$A/empty.txt" "" $((t + 104))
put "$A/case/Notes.txt" "upper notes" $((t + 105))

# B: copies moved and renamed, keeping their times, except what is changed below.
for i in $(seq 1 40); do
  case $((i % 10)) in
    0) ;;  # deleted: no copy in B
    1) mkdir -p "$B/moved/deeper"
       cp -p "$A/d$((i % 4))/sub $((i % 3))/file $i.txt" "$B/moved/deeper/renamed-$i.dat" ;;
    2) # modified: same size, other content, other time
       mkdir -p "$B/modified"
       put "$B/modified/file $i.txt" "CONTENT of file number $i $(printf 'x%.0s' $(seq 1 $i))" $((t + 500 + i)) ;;
    *) mkdir -p "$B/d$((i % 4))/flat"
       cp -p "$A/d$((i % 4))/sub $((i % 3))/file $i.txt" "$B/d$((i % 4))/flat/file $i.txt" ;;
  esac
done
put "$B/elsewhere/Grüße.txt" "unicode content" $((t + 100))
put "$B/one copy of the duplicates.bin" "duplicated content" $((t + 300))
put "$B/case/notes.txt" "lower notes" $((t + 105))
put "$B/empty too.txt" "" $((t + 104))
# Not in A at all.
put "$B/only in b.txt" "only in b" $((t + 400))

# The answer computed independently: files of A (size above 0) with no file of B of
# the same size and SHA-1.
expected="$work/expected.txt"
independent_answer "$A" "$B" | tr '\0' '\n' > "$expected"
[ "$(wc -l < "$expected")" -eq 10 ] || fail "generator: expected 10 unmatched files, got $(wc -l < "$expected")"


log="$HOME/.local/share/Sondmark-DEBUG.log"

# ---- quick mode, fresh catalogue ----
status=0
timeout 300 "$prog" "$A" "$B" > quick.out 2> quick.err || status=$?
[ "$status" -eq 0 ] || fail "quick run exit status $status; $(tail -5 quick.err)"
# Quick mode takes a file of the same size and time for a copy without reading it:
# case/Notes.txt and case/notes.txt differ only in content.
diff <(found_set quick.out) <(grep -vF "/case/Notes.txt" "$expected") ||
  fail "quick mode answer differs"
grep -q "^Found 9 files in A not anywhere in B:$" quick.out || fail "report header missing"

# ---- full mode, any letter case ----
status=0
timeout 300 "$prog" "$A" "$B" fUlL > full.out 2> full.err || status=$?
[ "$status" -eq 0 ] || fail "full run exit status $status"
diff <(found_set full.out) "$expected" || fail "full mode answer differs"
checksums > hashed-1.txt
[ "$(grep -c '|[0-9A-F]\{40\}|' hashed-1.txt)" -gt 0 ] || fail "no checksum stored"

# ---- the same pair again: nothing new is hashed (the time of every checksum stays) ----
sleep 1.1
status=0
timeout 300 "$prog" "$A" "$B" FULL > again.out 2> again.err || status=$?
[ "$status" -eq 0 ] || fail "second full run exit status $status"
diff <(found_set again.out) "$expected" || fail "second run answer differs"
checksums > hashed-2.txt
diff hashed-1.txt hashed-2.txt || fail "the second run hashed again"

# ---- the settings file and the probe file ----
settings="$HOME/.config/sondmark/Ziravezoza.ini"
grep -qxF "[RuzIrudAdiv]" "$settings" || fail "no settings section"
grep -qxF "PathDirA=$A" "$settings" || fail "PathDirA not written: $(cat "$settings")"
grep -qxF "PathDirB=$B" "$settings" || fail "PathDirB not written"
[ ! -e Ziravezoza.ini ] || fail "settings written into the current directory"
[ "$(cat "$HOME/.local/share/New Doc.txt")" = "hello from Sondmarkhello from Sondmarkhello from Sondmark" ] ||
  fail "probe file content"

# ---- the log file's lines (every run appends its own) ----
for line in 'INN WinMain() Sondmark started !' 'DoScanDir()' 'INN IDC_GO' 'OUT IDC_GO' \
            "Processing dir $A." "Processing dir $B." 'Finding Unmatched files.' \
            'Done Finding Unmatched files.' 'Exitting after single search.'; do
  count=$(tr -d '\r' < "$log" | sed -n 's/^[0-9]\{1,\}://p' | grep -cxF -- "$line" || true)
  [ "$count" -eq 3 ] || fail "log line '$line' seen $count times, expected 3"
done
found_lines=$(tr -d '\r' < "$log" | sed -n 's/^[0-9]\{1,\}://p' | grep -c "^Found [0-9]* files in A not anywhere in B" || true)
[ "$found_lines" -eq 3 ] || fail "comparison summary lines: $found_lines, expected 3"
grep -qE "^[0-9]+:Wrote to $HOME/.local/share/New Doc.txt$" "$log" || fail "probe line missing"
# The report goes to standard output, the log lines too.
grep -q "^FILEFOUND 0: \"" full.out || fail "FILEFOUND numbering"
tr -d '\r' < full.out | grep -qE '^[0-9]+:Exitting after single search\.$' ||
  fail "log lines on standard output"

# ---- a directory that cannot be read makes the answer incomplete: exit status 2 ----
# Access rights do not bind root, so root runs this case as the user nobody.
unprivileged_user
if [ "${as_user[0]:-}" != skip ]; then
  mkdir -p "$B/locked/inside"
  chmod 000 "$B/locked"
  status=0
  (cd "$work/nobody-home" 2>/dev/null || cd "$work"
   timeout 300 "${as_user[@]}" "$prog" "$A" "$B") > locked.out 2> locked.err || status=$?
  chmod 755 "$B/locked"
  [ "$status" -eq 2 ] || fail "unreadable directory: exit status $status, expected 2"
  diff <(found_set locked.out) <(grep -vF "/case/Notes.txt" "$expected") ||
    fail "unreadable directory: the readable part's answer differs"
else
  echo "skipped: unreadable directory (root without setpriv)" >&2
fi
status=0
timeout 300 "$prog" "$work/does not exist" "$B" > missing.out 2> missing.err || status=$?
[ "$status" -eq 2 ] || fail "missing directory A: exit status $status, expected 2"

echo "batch comparison end to end: OK"
