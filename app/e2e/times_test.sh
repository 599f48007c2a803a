#!/usr/bin/env bash
# Modification times are whole seconds of 64 bits: files dated before 1970 or after 2106
# are told apart from files whose times are theirs modulo 2^32, keep their checksums from
# one check to the next, and rows that hold such a time cut down to 32 bits are put right
# by the next scan.
#   bash times_test.sh PATH_TO_SONDMARK
# shellcheck source=setup.sh
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh" "$1"


run() {  # run NAME A B [MODE]: runs the program, which must exit 0; the listed paths in NAME.found
  local name=$1 status=0
  shift
  timeout 300 "$prog" -q "$@" > "$name.out" 2> "$name.err" || status=$?
  [ "$status" -eq 0 ] || fail "$name: exit status $status; $(tail -3 "$name.err")"
  sed -n 's/^FILEFOUND [0-9]*: "\(.*\)"$/\1/p' "$name.out" | LC_ALL=C sort > "$name.found"
}

# ---- same size, other bytes, times that are equal modulo 2^32 ----------------------------
mkdir -p A B
printf 'old1' > A/old; touch -d @-3600 A/old            # 1969
printf 'new1' > B/new; touch -d @4294963696 B/new       # 2106, -3600 + 2^32
printf 'far2' > A/far; touch -d @4294967396 A/far       # after 2106, 100 + 2^32
printf 'near' > B/near; touch -d @100 B/near
[ "$(stat -c %Y A/old)" = -3600 ] && [ "$(stat -c %Y A/far)" = 4294967396 ] ||
  fail "the file system here does not keep times before 1970 or after 2106"
for mode in quick FULL; do
  run "wrap-$mode" "$work/A" "$work/B" ${mode/quick/}
  printf '%s\n' "$work/A/far" "$work/A/old" | diff - "wrap-$mode.found" ||
    fail "$mode: files whose times are equal modulo 2^32 were taken for copies"
done

# ---- a file dated before 1970 keeps its checksum ----------------------------------------
mkdir -p C D
printf 'kept before 1970' > C/early; touch -d @-86400 C/early; cp -p C/early D/
# Past the racy window of the change time that touch gave it, so that its checksum is kept.
sleep 0.1
sum_of() {
  sqlite3 "$catalogue" "SELECT checksum || '|' || mtime || '|' || mtimechecksum FROM files
                        WHERE dirpath = '$work/C/' AND filename = 'early'"
}
run early-1 "$work/C" "$work/D" FULL
first=$(sum_of)
[ -n "$(cut -d'|' -f1 <<< "$first")" ] || fail "early: no checksum stored [$first]"
[ "$(cut -d'|' -f2 <<< "$first")" = -86400 ] || fail "early: mtime stored as [$first]"
# A second later, a file hashed again would get another mtimechecksum.
sleep 1.1
run early-2 "$work/C" "$work/D" FULL
[ "$(sum_of)" = "$first" ] || fail "early: checksum not kept: [$first] then [$(sum_of)]"
[ ! -s early-1.found ] && [ ! -s early-2.found ] || fail "early: its copy was not found"

# ---- a row holding the time cut down to 32 bits is put right by the next scan -------------
sqlite3 "$catalogue" "UPDATE files SET mtime = mtime + 4294967296 WHERE dirpath = '$work/C/'"
run early-3 "$work/C" "$work/D" FULL
[ "$(sum_of | cut -d'|' -f1,2)" = "$(cut -d'|' -f1,2 <<< "$first")" ] ||
  fail "early: the row was not put right: [$(sum_of)]"
[ ! -s early-3.found ] || fail "early: its copy was not found after the row was put right"

echo "64-bit times end to end: OK"
