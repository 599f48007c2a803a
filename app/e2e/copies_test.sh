#!/usr/bin/env bash
# --copies over one small pair, in both modes and every output form (plain COPYFOUND lines
# decoded with printf '%b', -0 pairs, --json parsed by python3): the files of A listed and
# the copy named for each must be exactly those worked out here with find, stat and
# sha1sum (copies under other names and in other folders, several copies: the shortest
# path, then the first in byte order; a hard link and a symbolic link to a directory are
# never a file's own copy; overlapping trees; --exclude and --min-size). A file of A that
# cannot be read is not listed, and the exit status is 2. A run without --copies
# afterwards hashes nothing new, and its list and the list of copies part the files of A.
#   bash copies_test.sh PATH_TO_SONDMARK
# shellcheck source=setup.sh
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh" "$1"

command -v python3 > /dev/null || skip "python3 is needed to read the JSON"

A="$work/A"
B="$work/B"

# put and copy (setup.sh) give each file a time of its own; copy_late FROM TO is a copy
# with a time of its own too.
copy_late() { mkdir -p "$(dirname "$2")"; cp "$1" "$2"; touch -d "@$((put_time + 500))" "$2"; }

put "$A/photo.jpg" "a photo"
copy "$A/photo.jpg" "$B/deep/er/photo.jpg"
copy "$A/photo.jpg" "$B/p0"
copy "$A/photo.jpg" "$B/P9"  # as long as p0, and first in byte order
put "$A/sub/doc.txt" "a document"
copy "$A/sub/doc.txt" "$B/archive/2019/renamed.txt"
put "$A/sub/dup.txt" "a document twice in A"
copy "$A/sub/dup.txt" "$A/dup copy.txt"
put "$A/only.txt" "no copy anywhere"
put "$A/late.dat" "copied without its time"
copy_late "$A/late.dat" "$B/nop/late copy.dat"
put "$A/same1" "aaaa"
put "$A/same2" "bbbb"
copy "$A/same1" "$B/s/same1"
put "$A/hard.txt" "only a hard link in B"
ln "$A/hard.txt" "$B/hardlink.txt"
put "$A/hard2.txt" "a hard link and a real copy"
ln "$A/hard2.txt" "$B/h"
copy "$A/hard2.txt" "$B/zz/real.txt"
put "$A/linked/f.txt" "reached only through the link"
put "$A/linked/g.txt" "through the link and a real copy"
copy "$A/linked/g.txt" "$B/long/path/g.txt"
ln -s ../A/linked "$B/dirlink"
put "$A/"'q" "x' 'a name with quotes'
copy "$A/"'q" "x' "$B/"'w"'
put "$A/"$'new\nline\\back' "a name with a line break"
copy "$A/"$'new\nline\\back' "$B/"$'c\td'
put "$A/"$'byte\xff.bin' "a name that is not UTF-8"
copy "$A/"$'byte\xff.bin' "$B/"$'\xfe.bin'
put "$A/empty" ""
put "$B/empty" ""
put "$A/Thumbs.db" "thumbnails"
copy "$A/Thumbs.db" "$B/Thumbs.db"
# Let the files' change times age past the racy window, so that their checksums are kept.
sleep 0.2

# files_of TOP [TESTS...]: "dev:ino NUL size NUL sha1 NUL path NUL" of every file of TOP
# that takes part (and passes find's TESTS), links followed.
files_of() {
  local top=$1
  shift
  find -L "$top" -type f ! -name Thumbs.db -size +0c "$@" -print0 | while IFS= read -r -d '' f; do
    printf '%s\0%s\0%s\0%s\0' "$(stat -L -c %d:%i "$f")" "$(stat -L -c %s "$f")" \
      "$(sha1sum < "$f" | cut -c1-40)" "$f"
  done
}

# The checks of the forms, and the answer worked out from files_of's lists: each form is
# read into the pairs (path of A, path of its copy), sorted, as Python's bytes.
cat > copies_check.py <<'PY'
import base64, json, os, re, sys

def records(path):
    data = open(path, "rb").read()
    assert data == b"" or data.endswith(b"\0"), "a NUL-ended list does not end with NUL"
    return data.split(b"\0")[:-1]

def expected(a_list, b_list, outside_a=True):
    # Each file of A with its preferred copy: a file of B of the same size and sha1 that is
    # another file, and (outside_a) none of the files of A, which a removal by the list could
    # take with them.
    fields = records(b_list)
    b_files = [fields[i:i + 4] for i in range(0, len(fields), 4)]
    pairs = []
    fields = records(a_list)
    a_ids = set(fields[0::4]) if outside_a else set()
    for i in range(0, len(fields), 4):
        ident, size, sha, path = fields[i:i + 4]
        copies = [p for (j, s, h, p) in b_files
                  if s == size and h == sha and j != ident and j not in a_ids]
        if copies:
            pairs.append((path, min(copies, key=lambda p: (len(p), p))))
    return sorted(pairs)

def only_in_a(a_list, b_list):  # files of A whose every copy in B is a file of A too
    return len(expected(a_list, b_list, False)) - len(expected(a_list, b_list))

def unescape(text):  # as printf '%b' decodes the escapes the lines use
    out, i = bytearray(), 0
    while i < len(text):
        if text[i:i + 1] == b"\\":
            c = text[i + 1:i + 2]
            if c == b"x":
                out.append(int(text[i + 2:i + 4], 16)); i += 4; continue
            out += {b"\\": b"\\", b"n": b"\n", b"r": b"\r", b"t": b"\t"}[c]; i += 2; continue
        out += text[i:i + 1]; i += 1
    return bytes(out)

def plain(path):
    lines = open(path, "rb").read().split(b"\n")
    assert lines[-1] == b"", "the report does not end with a line end"
    body = [l for l in lines[:-1] if l.startswith(b"COPYFOUND ")]
    header = [l for l in lines[:-1] if l.startswith(b"Found ")]
    if body:
        assert header == [b"Found %d files in A with a copy in B:" % len(body)], header
    pairs = []
    for n, line in enumerate(body):
        m = re.fullmatch(rb'COPYFOUND (\d+): "([^"]*)" "([^"]*)"', line)
        assert m and int(m.group(1)) == n, line
        pairs.append((unescape(m.group(2)), unescape(m.group(3))))
    return sorted(pairs)

def nul(path):
    fields = records(path)
    assert len(fields) % 2 == 0, "an odd number of paths"
    return sorted(zip(fields[0::2], fields[1::2]))

def name(obj, field):
    if field + "_base64" in obj:
        raw = base64.b64decode(obj[field + "_base64"])
        assert obj[field] == raw.decode("utf-8", "replace"), obj
        return raw
    return obj[field].encode("utf-8")

def jsonl(path, mode, complete):
    lines = open(path, "rb").read().split(b"\n")
    assert lines[-1] == b"", "standard output does not end with a line end"
    objects = [json.loads(l.decode("utf-8")) for l in lines[:-1]]
    counts, files = objects[-1], objects[:-1]
    want = {"found": len(files), "unreadable": 0 if complete else counts["unreadable"],
            "complete": complete, "mode": mode}
    assert counts == want and (complete or counts["unreadable"] > 0), counts
    for obj in files:
        st = os.stat(name(obj, "path"))
        assert obj["size"] == st.st_size, obj
    return sorted((name(o, "path"), name(o, "copy")) for o in files)

def themselves(a_list, b_list):  # files of A without a copy that B reaches as themselves
    fields = records(b_list)
    b_ids = set(fields[0::4])
    fields = records(a_list)
    listed = {a for a, _ in expected(a_list, b_list, False)}
    return sum(1 for i in range(0, len(fields), 4)
               if fields[i + 3] not in listed and fields[i] in b_ids)

def partition(a_list, unmatched, copies):  # the two lists part the files of A
    one, two = set(records(unmatched)), {a for a, _ in nul(copies)}
    assert not one & two, "listed by both: %r" % (one & two)
    assert one | two == set(records(a_list)[3::4]), "files of A in neither list"

command = sys.argv[1]
if command == "themselves":
    print(themselves(sys.argv[2], sys.argv[3]))
    sys.exit(0)
if command == "only_in_a":
    print(only_in_a(sys.argv[2], sys.argv[3]))
    sys.exit(0)
if command == "partition":
    partition(*sys.argv[2:5])
    sys.exit(0)
if command == "expected":
    got = expected(sys.argv[2], sys.argv[3])
else:
    form, path, mode, complete = sys.argv[2:6]
    got = {"plain": plain, "null": nul}.get(form)
    got = got(path) if got else jsonl(path, mode, complete == "true")
for a, b in got:
    print(repr(a), repr(b))
PY


# check NAME DIR_A DIR_B [EMPTY]: every form in both modes gives the answer worked out here,
# with exit status 0, and standard error counts the files of A that B reaches only as
# themselves and those whose copies are all files of A; EMPTY: the answer lists nothing.
check() {
  local name=$1 a=$2 b=$3 mode form status options themselves inside
  files_of "$a" > "$name.a.list"
  files_of "$b" > "$name.b.list"
  python3 copies_check.py expected "$name.a.list" "$name.b.list" > "$name.expected"
  themselves=$(python3 copies_check.py themselves "$name.a.list" "$name.b.list")
  inside=$(python3 copies_check.py only_in_a "$name.a.list" "$name.b.list")
  if [ "${4:-}" = EMPTY ]; then
    [ ! -s "$name.expected" ] || fail "$name: the case lists something"
  else
    [ -s "$name.expected" ] || fail "$name: the case lists nothing"
  fi
  for mode in quick FULL; do
    for form in plain null json; do
      case $form in plain) options=-q ;; null) options=-0 ;; json) options=--json ;; esac
      run="$name-$mode-$form"
      status=0
      timeout 300 "$prog" --copies "$options" "$a" "$b" ${mode/quick/} > "$run.out" 2> "$run.err" ||
        status=$?
      [ "$status" -eq 0 ] || fail "$run: exit status $status: $(tail -3 "$run.err")"
      python3 copies_check.py got "$form" "$run.out" "${mode,,}" true > "$run.got" ||
        fail "$run: the report does not read as $form"
      diff "$run.got" "$name.expected" > "$run.diff" ||
        fail "$run: the answer differs (< program, > expected): $(cat "$run.diff")"
      note=$(grep ' reached in B only as ' "$run.err" || true)
      case $themselves in
        0) want= ;;
        1) want="1 file of A is reached in B only as itself (links or hard links); it is not listed" ;;
        *) want="$themselves files of A are reached in B only as themselves (links or hard links); they are not listed" ;;
      esac
      [ "$note" = "$want" ] || fail "$run: standard error said [$note]"
      note=$(grep ' only among the files of A' "$run.err" || true)
      case $inside in
        0) want= ;;
        1) want="1 file of A has its copies in B only among the files of A; it is not listed" ;;
        *) want="$inside files of A have their copies in B only among the files of A; they are not listed" ;;
      esac
      [ "$note" = "$want" ] || fail "$run: standard error said [$note] of the copies in A"
    done
  done
}

# name | DIR_A | DIR_B
cases=(
  "pair|$A|$B"
  "tree_inside_the_other|$A/sub|$A"
  "tree_against_itself|$A|$A|EMPTY"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name a b empty <<< "$entry"
  check "$name" "$a" "$b" "$empty"
done
[ "$(python3 copies_check.py themselves pair.a.list pair.b.list)" -eq 2 ] ||
  fail "the pair does not hold the two files that B reaches only as themselves"

# The pair's answer holds what it was made to hold.
for want in "'$A/photo.jpg' '$B/P9'" "'$A/hard2.txt' '$B/zz/real.txt'" \
  "'$A/linked/g.txt' '$B/long/path/g.txt'" "'$A/late.dat' '$B/nop/late copy.dat'"; do
  grep -qF "b${want// \'/ b\'}" pair.expected || fail "the pair does not hold $want"
done
for unlisted in only.txt hard.txt linked/f.txt same2 empty Thumbs.db; do
  ! grep -qF "'$A/$unlisted'" pair.expected || fail "the pair lists $unlisted"
done

# ---- the filters apply: what they leave out is neither listed nor named as a copy ----
files_of "$A" -size +4c > filtered.a.list
files_of "$B" ! -name P9 -size +4c > filtered.b.list
python3 copies_check.py expected filtered.a.list filtered.b.list > filtered.expected
grep -qF "b'$A/photo.jpg' b'$B/p0'" filtered.expected || fail "the filtered case tests nothing"
for mode in quick FULL; do
  run="filtered-$mode"
  status=0
  timeout 300 "$prog" --copies -0 --exclude P9 --min-size 5 "$A" "$B" ${mode/quick/} \
    > "$run.out" 2> "$run.err" || status=$?
  [ "$status" -eq 0 ] || fail "$run: exit status $status: $(tail -3 "$run.err")"
  python3 copies_check.py got null "$run.out" "${mode,,}" true > "$run.got"
  diff "$run.got" filtered.expected > "$run.diff" ||
    fail "$run: the answer differs (< program, > expected): $(cat "$run.diff")"
done

# ---- without --copies afterwards: the same catalogue, nothing hashed again, and the
# listed files are exactly those that --copies left out ----
checksums > hashed-1.txt
grep -q '|[0-9A-F]\{40\}|' hashed-1.txt || fail "the checks stored no checksum"
for mode in quick FULL; do
  status=0
  timeout 300 "$prog" -0 "$A" "$B" ${mode/quick/} > "after-$mode.out" 2> "after-$mode.err" ||
    status=$?
  [ "$status" -eq 0 ] || fail "after ($mode): exit status $status"
  python3 copies_check.py partition pair.a.list "after-$mode.out" "pair-$mode-null.out" ||
    fail "after ($mode): the list and the list of copies do not part the files of A"
done
checksums > hashed-2.txt
diff hashed-1.txt hashed-2.txt || fail "a run without --copies hashed again"

# ---- a file of A that cannot be read: not listed, exit status 2 ----
unprivileged_user
if [ "${as_user[0]-}" = skip ]; then
  echo "copies: the unreadable file not tested: no setpriv to drop root's rights"
else
  put "$A/locked.txt" "its copy in B is not enough"
  cp "$A/locked.txt" "$B/locked copy.txt"
  chmod 000 "$A/locked.txt"
  # Quick mode too must read it: its copy has another time.
  for mode in quick FULL; do
    for form in plain json; do
      case $form in plain) options=-q ;; json) options=--json ;; esac
      run="locked-$mode-$form"
      status=0
      "${as_user[@]}" timeout 300 "$prog" --copies "$options" "$A" "$B" ${mode/quick/} \
        > "$run.out" 2> "$run.err" || status=$?
      [ "$status" -eq 2 ] || fail "$run: exit status $status, not 2"
      grep -q "cannot read file $A/locked.txt" "$run.err" || fail "$run: not named: $(cat "$run.err")"
      python3 copies_check.py got "$form" "$run.out" "${mode,,}" false > "$run.got" ||
        fail "$run: the report does not read as $form"
      # The file that cannot be read is not listed; every other file is as before.
      diff "$run.got" pair.expected > "$run.diff" ||
        fail "$run: the answer differs (< program, > expected): $(cat "$run.diff")"
    done
  done
fi
echo "copies: OK"
