#!/usr/bin/env bash
# --json as a script reads it: every line of standard output parses as JSON, the listed
# paths (base64 where a name is not UTF-8) are exactly the unmatched files, sizes and
# times are those of the files, and the closing counts say what the exit status says, in
# quick and FULL mode, with nothing listed, and with a directory that cannot be read.
#   bash json_test.sh PATH_TO_SONDMARK
# shellcheck source=setup.sh
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh" "$1"

command -v python3 > /dev/null || skip "python3 is needed to read the JSON"

# make: the pair of trees; check OUT MODE UNREADABLE COMPLETE [skip-locked]: the report.
cat > json_check.py <<'PY'
import base64, decimal, json, os, sys

work = os.fsencode(os.getcwd())
A = work + b"/a"
# Name, content and time (seconds, nanoseconds) of each file of A without a copy in B.
UNMATCHED = [
    (b'q"uote.txt', b"1", (1704067200, 123456789)),
    (b"back\\slash.txt", b"2", None),
    (b"new\nline.txt", b"3", None),
    (b"byte\xff.bin", b"4", None),
    (b"ctl\x01\x1ftab\t.txt", b"5", None),
    (b"sub/old \xc3\xa9.txt", b"6", (-315619200, 250000000)),  # 1960-01-01 00:00:00.25
    (b"sub/half\xe2\x82.txt", b"7", (-1, 500000000)),         # half a second before 1970
]
LOCKED = b"locked/inside.txt"

def make():
    os.makedirs(A + b"/sub")
    os.makedirs(A + b"/locked")
    os.makedirs(work + b"/b/deep")
    os.makedirs(work + b"/c")
    for name, content, when in UNMATCHED:
        with open(A + b"/" + name, "wb") as f:
            f.write(b"unmatched " + content + b"\n")
        if when:
            ns = when[0] * 10**9 + when[1]
            os.utime(A + b"/" + name, ns=(ns, ns))
    with open(A + b"/" + LOCKED, "wb") as f:
        f.write(b"only in the locked folder\n")
    for folder in (A, work + b"/b/deep", work + b"/c"):
        with open(folder + b"/same.txt", "wb") as f:
            f.write(b"a copy everywhere\n")
    open(A + b"/empty", "wb").close()  # empty files are never listed

def check(out, mode, unreadable, complete, locked_readable):
    with open(out, "rb") as f:
        lines = f.read().split(b"\n")
    assert lines[-1] == b"", "standard output does not end with a line end"
    objects = []
    for raw in lines[:-1]:
        # Exact numbers, so that the times compare to the nanosecond.
        objects.append(json.loads(raw.decode("utf-8"), parse_float=decimal.Decimal))
    assert objects, "no line at all"
    counts, files = objects[-1], objects[:-1]
    want = {A + b"/" + name for name, _, _ in UNMATCHED}
    if locked_readable:
        want.add(A + b"/" + LOCKED)
    assert counts == {"found": len(want), "unreadable": unreadable, "complete": complete,
                      "mode": mode}, counts
    got = set()
    for item in files:
        keys = {"path", "size", "mtime"}
        if "path_base64" in item:
            path = base64.b64decode(item["path_base64"], validate=True)
            keys.add("path_base64")
            assert path.decode("utf-8", "replace") != path.decode("utf-8", "ignore"), item
        else:
            path = item["path"].encode("utf-8")
        assert set(item) == keys, item
        assert item["path"] == path.decode("utf-8", "replace"), item
        st = os.lstat(path)
        assert item["size"] == st.st_size, item
        assert item["mtime"] == decimal.Decimal(st.st_mtime_ns) / 10**9, (item, st.st_mtime_ns)
        assert path not in got, "listed twice: %r" % path
        got.add(path)
    assert got == want, "listed %r, wanted %r" % (sorted(got), sorted(want))

if sys.argv[1] == "make":
    make()
elif sys.argv[1] == "check-empty":
    with open(sys.argv[2], "rb") as f:
        text = f.read()
    assert json.loads(text) == {"found": 0, "unreadable": 0, "complete": True, "mode": "quick"}, text
    assert text.count(b"\n") == 1, text
else:
    check(sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5] == "true", sys.argv[6] == "yes")
PY
python3 json_check.py make
[ "$(stat -c %Y 'a/sub/old é.txt')" = -315619200 ] || skip "the file system keeps no time before 1970"

# Quick and FULL, and -q beside --json (implied by it): exit 0, complete.
for words in "--json a b" "--json a b FULL" "-q --json a b" "--json --full a b"; do
  mode=quick
  [[ "$words" = *FULL* || "$words" = *--full* ]] && mode=full
  status=0
  # shellcheck disable=SC2086
  timeout 120 "$prog" $words > json.out 2> json.err || status=$?
  [ "$status" -eq 0 ] || fail "$words: exit status $status: $(cat json.err)"
  python3 json_check.py check json.out "$mode" 0 true yes || fail "$words: $(cat json.out)"
done

# Nothing listed: the counts alone.
timeout 120 "$prog" --json c b > empty.out 2> empty.err || fail "nothing listed: $(cat empty.err)"
python3 json_check.py check-empty empty.out || fail "nothing listed: $(cat empty.out)"

# With -0, or without two directories, the command line is wrong and nothing is written.
for words in "--json -0 a b" "-0 --json a b" "--json a" "--json --check-catalogue"; do
  status=0
  # shellcheck disable=SC2086
  timeout 60 "$prog" $words > wrong.out 2> wrong.err || status=$?
  [ "$status" -eq 2 ] || fail "$words: exit status $status"
  [ ! -s wrong.out ] || fail "$words wrote: $(cat wrong.out)"
  grep -q -- '--json' wrong.err || fail "$words said: $(cat wrong.err)"
done

# A directory of A that cannot be read: its file is not listed, the answer is not
# complete, and the exit status says so. Access rights do not bind root, so root runs
# this case as the user nobody.
unprivileged_user
if [ "${as_user[0]:-}" = skip ]; then
  echo "SKIP part: no way to drop root's rights for the unreadable directory"
else
  chmod -R a+rX "$work/a" "$work/b" "$work/c"
  chmod 000 a/locked
  for mode in quick full; do
    words=(--json a b)
    [ "$mode" = full ] && words+=(FULL)
    status=0
    "${as_user[@]}" timeout 120 "$prog" "${words[@]}" > json.out 2> json.err || status=$?
    [ "$status" -eq 2 ] || fail "unreadable, $mode: exit status $status: $(cat json.err)"
    python3 json_check.py check json.out "$mode" 1 false no || fail "unreadable, $mode: $(cat json.out)"
    grep -q 'cannot read directory' json.err || fail "unreadable, $mode: $(cat json.err)"
  done
  chmod 755 a/locked
fi
echo "json: OK"
