#!/usr/bin/env bash
# SIGINT and SIGTERM stop a run in order: during the scan of a large tree and during a
# checksum pass the program says one line, exits with 128 + the signal, leaves a sound
# catalogue, and the next check answers right without hashing again what was finished.
# A second SIGINT ends the process at once.
#   bash signals_test.sh PATH_TO_SONDMARK
# shellcheck source=setup.sh
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh" "$1"

log="$HOME/.local/share/Sondmark-DEBUG.log"
sql() { sqlite3 "$catalogue" "$1"; }
mkdir -p "$(dirname "$log")"

# wait_for TEXT PID: until the log holds TEXT (or the run has ended).
wait_for() {
  for _ in $(seq 1 3000); do
    grep -qF -- "$1" "$log" 2> /dev/null && return 0
    kill -0 "$2" 2> /dev/null || return 0
    sleep 0.01
  done
}

# run_until scan|checksum SIGNAL WORDS...: starts a run and sends SIGNAL once the file
# pass of a scan has begun, or once the first checksums are stored; sets status.
run_until() {
  local when=$1 sig=$2
  shift 2
  : > "$log"
  "$prog" -q "$@" > run.out 2> run.err &
  local pid=$!
  if [ "$when" = scan ]; then
    wait_for "Scanning files in directory" "$pid"
  else
    wait_for "Getting Checksums" "$pid"
    for _ in $(seq 1 3000); do
      [ "$(sql "SELECT count(*) FROM files WHERE checksum <> ''" 2> /dev/null || echo 0)" -gt 0 ] && break
      kill -0 "$pid" 2> /dev/null || break
      sleep 0.01
    done
  fi
  kill "-$sig" "$pid" 2> /dev/null || true
  status=0
  wait "$pid" || status=$?
}

sound() {
  [ "$(sql 'PRAGMA integrity_check')" = ok ] || fail "$1: the catalogue is damaged"
}

# A large tree: 40,000 empty files in 200 directories, and one file of A that has no
# copy in B.
mkdir -p big/B big/A/d{1..200}
touch big/A/d{1..100}/{1..200}.txt
touch big/A/d{101..200}/{1..200}.txt
cp -al big/A big/B/copy
echo "only in A" > big/A/only.txt

for sig in INT TERM; do
  rm -f "$catalogue"*
  run_until scan "$sig" big/A big/B
  want=$([ "$sig" = INT ] && echo 130 || echo 143)
  [ "$status" -eq "$want" ] || fail "SIG$sig during a scan: exit status $status: $(cat run.err)"
  [ "$(wc -l < run.err)" -eq 1 ] && grep -q "SIG$sig" run.err || fail "SIG$sig: $(cat run.err)"
  [ ! -s run.out ] || fail "SIG$sig: a report after the stop: $(head -3 run.out)"
  sound "SIG$sig during a scan"
done
status=0
"$prog" -q big/A big/B > run.out 2> run.err || status=$?
[ "$status" -eq 0 ] || fail "after the stopped scans: exit status $status"
[ "$(grep '^FILEFOUND' run.out)" = "FILEFOUND 0: \"$work/big/A/only.txt\"" ] || fail "after the stopped scans: $(cat run.out)"

# A second SIGINT ends at once.
rm -f "$catalogue"*
: > "$log"
"$prog" -q big/A big/B > run.out 2> run.err &
pid=$!
wait_for "Scanning files in directory" "$pid"
kill -INT "$pid"; kill -INT "$pid"
status=0
wait "$pid" || status=$?
[ "$status" -eq 130 ] || fail "two SIGINTs: exit status $status"

# A checksum pass: 1,024 files of 8 MiB on each side, all hashed in full mode (16 GiB to
# read, so that the pass is still running well after its first commit). Each side's
# files are links to one file of its own (B's a real copy of A's: a file is never its own
# copy), so the disk holds two; ten doublings of a folder make them.
links_of() {  # links_of FILE DIR: DIR made to hold 1,024 hard links to FILE
  mkdir -p "$2.level0"
  ln "$1" "$2.level0/f"
  for level in $(seq 1 10); do
    mkdir "$2.level$level"
    cp -al "$2.level$((level - 1))" "$2.level$level/a"
    mv "$2.level$((level - 1))" "$2.level$level/b"
  done
  mv "$2.level10" "$2"
}
mkdir -p sums/B
head -c 8388608 /dev/urandom > sums/f
cp sums/f sums/g
links_of sums/f sums/A
links_of sums/g sums/B/copy
rm sums/f sums/g
echo "only in A as well" > sums/A/only.txt
rm -f "$catalogue"*
run_until checksum INT sums/A sums/B FULL
[ "$status" -eq 130 ] || fail "SIGINT during checksums: exit status $status: $(cat run.err)"
sound "SIGINT during checksums"
done_before=$(sql "SELECT count(*) FROM files WHERE checksum <> ''")
[ "$done_before" -gt 0 ] || fail "SIGINT during checksums: no finished checksum was kept"
[ "$done_before" -lt 2048 ] || echo "note: the checksum pass ended before the signal" >&2
sql "SELECT key, checksum, mtimechecksum FROM files WHERE checksum <> '' ORDER BY key" > kept.before
sleep 1.1
status=0
"$prog" -q sums/A sums/B FULL > run.out 2> run.err || status=$?
[ "$status" -eq 0 ] || fail "after the stopped pass: exit status $status: $(cat run.err)"
[ "$(grep '^FILEFOUND' run.out)" = "FILEFOUND 0: \"$work/sums/A/only.txt\"" ] || fail "after the stopped pass: $(cat run.out)"
[ "$(sql "SELECT count(*) FROM files WHERE checksum <> ''")" -eq 2048 ] || fail "not every file was hashed"
# Rows hashed before the stop keep their checksum and its time: nothing was hashed again.
keys=$(cut -d'|' -f1 kept.before | paste -sd, -)
sql "SELECT key, checksum, mtimechecksum FROM files WHERE key IN ($keys) ORDER BY key" > kept.after
cmp -s kept.before kept.after || fail "finished checksums were taken again"

echo "signals end to end: OK"
