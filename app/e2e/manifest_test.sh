#!/usr/bin/env bash
# Manifests and --hash-all, end to end: a manifest written by the program passes
# `hashdeep -a -k` and holds hashdeep's own lines; one written by `hashdeep -c sha1 -r`
# (and -c md5,sha1) read with --against gives the answer of sha1sum; a broken line is an
# error with its number and lists nothing; the pipe through `sh -c` (as through ssh)
# gives the same answer; --hash-all leaves a later check nothing to hash. The hashdeep
# parts are skipped, with a message, where hashdeep is not installed.
#   bash manifest_test.sh PATH_TO_SONDMARK
source "$(dirname "$0")/setup.sh"

A="$work/A"
B="$work/B"
mkdir -p "$A/sub" "$B/deep/er"
printf 'kept' > "$A/kept.txt"
printf 'kept' > "$B/deep/er/copy of kept"
printf 'moved' > "$A/sub/x,y \"q\" 'z'.txt"
printf 'moved' > "$B/x,y \"q\".txt"
printf 'bytes' > "$A/sub/bad"$'\xff'"name"
printf 'bytes' > "$B/deep/bad"$'\xfe'
printf 'only in A' > "$A/only.txt"
printf 'ONLY IN A' > "$A/same size.txt"  # B has its size, not its content
printf 'only in B' > "$B/only in B"
printf 'line' > "$A/new"$'\n'"line"
printf 'a, b' > "$A/comma,first"
printf 'a, b' > "$B/comma,first, too"
: > "$A/empty"


# The independent answer: the files of A (size above 0) whose size and sha1sum no file of B has.
expected="$work/expected"
independent_answer "$A" "$B" > "$expected"
sorted() { tr '\0\n' '\n\r' < "$1" | LC_ALL=C sort; }
[ "$(sorted "$expected" | wc -l)" -eq 3 ] || fail "generator: expected 3 files without a copy"

# Let the files' times age past the racy window, so that their checksums are kept.
sleep 0.2

# ---- the program's manifest of B: hashdeep's lines, and hashdeep's audit passes ----
status=0
"$prog" --write-manifest B.txt "$B" > write.out 2> write.err || status=$?
[ "$status" -eq 0 ] || fail "--write-manifest exit status $status: $(cat write.err)"
[ "$(sed -n 1,2p B.txt)" = "%%%% HASHDEEP-1.0
%%%% size,sha1,filename" ] || fail "manifest header: $(head -2 B.txt)"
grep -aqx "## Invoked from: $work" B.txt || fail "no 'Invoked from' line"
grep -aqx '## ' B.txt || fail "no empty comment line"
[ "$(grep -avc '^#\|^%' B.txt)" -eq 5 ] || fail "manifest of B: not 5 file lines"
if command -v hashdeep > /dev/null; then
  hashdeep -a -k B.txt -r "$B" > audit.out 2>&1 || fail "hashdeep audit failed: $(cat audit.out)"
  # The same lines as hashdeep's own, in any order.
  hashdeep -c sha1 -r "$B" > hashdeep-B.txt
  diff <(grep -av '^[#%]' B.txt | LC_ALL=C sort) <(grep -av '^[#%]' hashdeep-B.txt | LC_ALL=C sort) ||
    fail "the manifest's file lines differ from hashdeep's"
else
  echo "SKIP: hashdeep is not installed: no audit of the manifest, no manifest of hashdeep's"
fi

# ---- against the program's manifest, in every output form ----
status=0
"$prog" -0 --against B.txt "$A" > against.out 2> against.err || status=$?
[ "$status" -eq 0 ] || fail "--against exit status $status: $(cat against.err)"
diff <(sorted against.out) <(sorted "$expected") || fail "--against answer differs from sha1sum's"
"$prog" -q --against B.txt "$A" FULL > against-q.out
grep -aqx 'Found 3 files in A not anywhere in B:' against-q.out || fail "-q: no report header"
grep -aqxF "FILEFOUND 0: \"$A/new\\nline\"" against-q.out || fail "-q: the escaped name is missing"
"$prog" --json --against B.txt "$A" > against.json
[ "$(tail -1 against.json)" = '{"found":3,"unreadable":0,"complete":true,"mode":"full"}' ] ||
  fail "--json counts: $(tail -1 against.json)"
grep -aq '"path_base64"' against.json && fail "--json: no name of A without a copy is invalid UTF-8"

# ---- a manifest written by hashdeep, also with an md5 column and a name with a line feed ----
if command -v hashdeep > /dev/null; then
  printf 'line' > "$B/other"$'\n'"line"
  for columns in sha1 md5,sha1; do
    (cd / && hashdeep -c "$columns" -r "$B") > "hashdeep-$columns.txt"
    status=0
    "$prog" -0 --against "hashdeep-$columns.txt" "$A" > "hd-$columns.out" 2> hd.err || status=$?
    [ "$status" -eq 0 ] || fail "--against hashdeep -c $columns: exit status $status: $(cat hd.err)"
    diff <(sorted "hd-$columns.out") <(sorted "$expected" | grep -av '/new.line$') ||
      fail "--against hashdeep -c $columns: answer differs from sha1sum's"
  done
  rm "$B/other"$'\n'"line"
fi

# ---- a line that does not parse: its number, status 2, nothing listed ----
sed '7s/,[0-9a-f]*,/,nothex,/' B.txt > broken.txt
status=0
"$prog" -q --against broken.txt "$A" > broken.out 2> broken.err || status=$?
[ "$status" -eq 2 ] || fail "broken manifest: exit status $status"
[ ! -s broken.out ] || fail "broken manifest: something was listed: $(cat broken.out)"
grep -aq "^sondmark: manifest line 7: the sha1 'nothex' is not 40 hex digits$" broken.err ||
  fail "broken manifest: $(cat broken.err)"
status=0
"$prog" --against missing.txt "$A" > /dev/null 2> missing.err || status=$?
[ "$status" -eq 2 ] && grep -aq '^sondmark: cannot read manifest missing.txt: No such file' missing.err ||
  fail "missing manifest: status $status, $(cat missing.err)"

# ---- the pipe, with sh -c in the place of ssh ----
status=0
sh -c "'$prog' -q --write-manifest - '$B'" | "$prog" -0 --against - "$A" > pipe.out 2> pipe.err ||
  status=$?
[ "$status" -eq 0 ] || fail "pipe: exit status $status: $(cat pipe.err)"
diff <(sorted pipe.out) <(sorted "$expected") || fail "pipe: answer differs from sha1sum's"
# A far side that writes nothing is an error, not an empty B.
status=0
sh -c 'exit 1' | "$prog" -q --against - "$A" > nothing.out 2> nothing.err || status=$?
[ "$status" -eq 2 ] && [ ! -s nothing.out ] || fail "empty pipe: status $status, $(cat nothing.out)"
grep -aq '^sondmark: manifest line 1: the manifest is empty$' nothing.err || fail "empty pipe: $(cat nothing.err)"

# ---- a tree whose top cannot be read gives no manifest ----
status=0
"$prog" --write-manifest none.txt "$work/no such dir" > /dev/null 2> none.err || status=$?
[ "$status" -eq 2 ] && [ ! -e none.txt ] || fail "missing tree: status $status, manifest written"

# ---- the filters choose the files of a manifest as those of a check ----
"$prog" --exclude '*.txt' --min-size 5 --write-manifest - "$B" > filtered.txt
[ "$(grep -av '^[#%]' filtered.txt | sed 's/^[^,]*,[^,]*,//' | LC_ALL=C sort)" = "$B/deep/bad"$'\xfe'"
$B/only in B" ] || fail "filtered manifest: $(grep -av '^[#%]' filtered.txt)"

# ---- a file that cannot be read is left out of the manifest, named, and status 2 ----
# Access rights do not bind root, so root runs this case as the user nobody.
unprivileged_user
if [ "${as_user[0]:-}" != skip ]; then
  chmod 000 "$B/only in B"
  status=0
  (cd "$work/nobody-home" 2>/dev/null || cd "$work"
   "${as_user[@]}" "$prog" --write-manifest - "$B") > locked.txt 2> locked.err || status=$?
  chmod 644 "$B/only in B"
  sleep 0.2  # the new change time past the racy window, so that the checksum is kept
  [ "$status" -eq 2 ] || fail "unreadable file: exit status $status"
  grep -aq "^cannot read file $B/only in B: Permission denied" locked.err ||
    fail "unreadable file not named: $(cat locked.err)"
  [ "$(grep -avc '^[#%]' locked.txt)" -eq 4 ] && ! grep -aq 'only in B' locked.txt ||
    fail "unreadable file: the manifest is not that of the rest: $(cat locked.txt)"
else
  echo "SKIP: unreadable file (root without setpriv)"
fi

# ---- --hash-all: every file hashed and kept; a check after it hashes nothing ----
rm -f "$catalogue"
status=0
"$prog" -q --hash-all "$A" "$B" > hashall.out 2> hashall.err || status=$?
[ "$status" -eq 0 ] || fail "--hash-all A B: exit status $status: $(cat hashall.err)"
[ "$(sqlite3 "$catalogue" "SELECT count(*) FROM files WHERE size > 0 AND checksum IS NULL")" -eq 0 ] ||
  fail "--hash-all left files without a checksum: $(sqlite3 "$catalogue" "SELECT dirpath, filename, size FROM files WHERE size > 0 AND checksum IS NULL"); $(cat hashall.err)"
checksums > hashed-1.txt
sleep 1.1  # a checksum taken again would get another mtimechecksum
"$prog" -q "$A" "$B" FULL > check.out
checksums > hashed-2.txt
diff hashed-1.txt hashed-2.txt || fail "the check after --hash-all hashed again"
rm -f "$catalogue"
"$prog" --hash-all "$A" > /dev/null || fail "--hash-all DIR failed"
[ "$(sqlite3 "$catalogue" "SELECT count(*) FROM files WHERE size > 0 AND checksum IS NULL")" -eq 0 ] ||
  fail "--hash-all DIR left files without a checksum"

# ---- a manifest written anew into its own tree: its old content is not listed ----
# The scan reads the manifest of the last run; the write then replaces it, so a line for
# it would give a copy to a file of A that holds the old manifest. Standard output opened
# on the old manifest without truncating it (1<>) is such a file too.
K="$work/K"
mkdir -p "$K" kept-A
printf 'kept file' > "$K/file"
for target in file stdout; do
  "$prog" -q --write-manifest "$K/manifest.txt" "$K" > /dev/null || fail "first manifest of K"
  cp "$K/manifest.txt" kept-A/old-manifest.txt
  status=0
  if [ "$target" = file ]; then
    "$prog" -q --write-manifest "$K/manifest.txt" "$K" > /dev/null || status=$?
  else
    "$prog" --write-manifest - "$K" 1<> "$K/manifest.txt" || status=$?
  fi
  [ "$status" -eq 0 ] || fail "manifest into its tree ($target): exit status $status"
  ! grep -aq ",$K/manifest.txt\$" "$K/manifest.txt" ||
    fail "manifest into its tree ($target) lists itself: $(cat "$K/manifest.txt")"
  if [ "$target" = file ]; then
    "$prog" -0 --against "$K/manifest.txt" kept-A > kept.out || fail "--against the new manifest"
    [ "$(tr '\0' '\n' < kept.out)" = "$work/kept-A/old-manifest.txt" ] ||
      fail "the old manifest has a copy by the new one: $(tr '\0' '\n' < kept.out)"
  fi
  rm -f "$K/manifest.txt"
done

# ---- a name that holds a line of a manifest of its own: left out, said, exit 2 ----
# Written as it is, its second line would read as a file of B with the size and checksum
# of A's secret, which B does not hold.
F="$work/F"
mkdir -p "$F" forged-A
printf 'secret' > forged-A/secret
printf 'junk' > "$F/x"$'\n'"6,$(sha1sum < forged-A/secret | cut -c1-40),y"
printf 'plain' > "$F/plain"
status=0
"$prog" -q --write-manifest forged.txt "$F" > /dev/null 2> forged.err || status=$?
[ "$status" -eq 2 ] || fail "forging name: exit status $status"
grep -aqF "left out of the manifest, a line of its name reads as a line of its own: $F/x\\n6," forged.err ||
  fail "forging name not named: $(cat forged.err)"
[ "$(grep -avc '^[#%]' forged.txt)" -eq 1 ] && grep -aq ",$F/plain\$" forged.txt ||
  fail "forging name: the manifest is not that of the rest: $(cat forged.txt)"
"$prog" -0 --against forged.txt forged-A > forged.out || fail "--against the manifest of F"
[ "$(tr '\0' '\n' < forged.out)" = "$work/forged-A/secret" ] ||
  fail "a name gave the secret a copy: $(tr '\0' '\n' < forged.out)"

# ---- command lines that do not fit ----
for args in "--against B.txt" "--against B.txt $A $B" "--write-manifest - $A $B" \
  "--hash-all" "--write-manifest - --against B.txt $A" "--json --write-manifest - $A"; do
  status=0
  # shellcheck disable=SC2086
  "$prog" $args > /dev/null 2> usage.err || status=$?
  [ "$status" -eq 2 ] && grep -aq '^Usage: ' usage.err || fail "'$args': status $status"
done

echo "manifests: OK"
