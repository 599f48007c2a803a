#!/usr/bin/env bash
# --verify, end to end: a file of B on a loop-mounted ext4 image gets new content of the same
# size written into the image while it is unmounted, so that its size, times, device and
# inode are all as they were. A check trusts its stored checksum; --verify names exactly
# that file, stores its new checksum and answers as sha1sum does, with exit status 2; a
# second --verify finds nothing. Needs root, loop devices, mkfs.ext4 and debugfs (exit 77,
# skipped, without them).
#   bash verify_test.sh PATH_TO_SONDMARK
# shellcheck source=setup.sh
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh" "$1"

disk="$work/disk"
loop=""
cleanup() {
  umount "$disk" 2> /dev/null || true
  [ -z "$loop" ] || losetup -d "$loop" 2> /dev/null || true
  chmod -R u+rwx "$work" 2> /dev/null
  rm -rf "$work"
}
trap cleanup EXIT

[ "$(id -u)" -eq 0 ] || skip "mounting a disk image needs root here"
for tool in losetup mkfs.ext4 debugfs dumpe2fs; do
  command -v "$tool" > /dev/null || skip "$tool is not installed"
done
truncate -s 16M image
mkfs.ext4 -q -F image || skip "mkfs.ext4 failed"
loop=$(losetup -f --show image 2> /dev/null) || skip "no loop device can be had"
mkdir -p "$disk"
mount "$loop" "$disk" 2> /dev/null || skip "the image cannot be mounted"

A="$work/A"
B="$disk/B"
mkdir -p "$A/sub" "$B/deep"
printf 'the photo of the beach' > "$A/sub/beach.jpg"
printf 'the photo of the beach' > "$B/deep/beach copy.jpg"
printf 'a letter' > "$A/letter"
printf 'a letter' > "$B/letter"
printf 'only here' > "$A/only"
touch -d '2020-01-01 12:00' "$B/deep/beach copy.jpg" "$B/letter"
sleep 0.2  # past the racy window, so that the checksums are kept

# The independent answer: the files of A whose size and sha1sum no file of B has.
expected() { independent_answer "$A" "$B" | tr '\0' '\n'; }
# check NAME STATUS ARGS...: a FULL check with -q and ARGS, which must exit STATUS.
check() {
  local name=$1 want=$2 status=0
  shift 2
  timeout 300 "$prog" -q "$@" "$A" "$B" FULL > "$name.out" 2> "$name.err" || status=$?
  [ "$status" -eq "$want" ] || fail "$name: exit status $status, not $want: $(cat "$name.err")"
}
state() { stat -c '%s %Y %y %Z %z %d %i' "$B/deep/beach copy.jpg"; }

check first 0
[ "$(found_set first.out)" = "$(expected)" ] || fail "first check: $(found_set first.out)"
check verified 0 --verify
[ "$(found_set verified.out)" = "$(expected)" ] || fail "first verify: $(found_set verified.out)"
! grep -q 'changed without a trace' verified.err || fail "first verify: $(cat verified.err)"

# Below the file system: the copy's bytes in the image, the disk unmounted meanwhile.
was=$(state)
umount "$disk"
block=$(debugfs -R 'bmap "/B/deep/beach copy.jpg" 0' "$loop" 2> /dev/null)
block_size=$(dumpe2fs -h "$loop" 2> /dev/null | sed -n 's/^Block size: *//p')
[[ "$block" =~ ^[0-9]+$ && "$block" -gt 0 && -n "$block_size" ]] || skip "debugfs found no block"
printf 'THE PHOTO OF THE BEACH' |
  dd of="$loop" bs=1 seek=$((block * block_size)) conv=notrunc status=none
sync
blockdev --flushbufs "$loop" 2> /dev/null || true
mount "$loop" "$disk"
[ "$(cat "$B/deep/beach copy.jpg")" = 'THE PHOTO OF THE BEACH' ] || skip "the image's change did not show"
[ "$(state)" = "$was" ] || fail "the change showed in the file's state: $was, now $(state)"
[ "$(expected)" = "$(printf '%s\n' "$A/only" "$A/sub/beach.jpg" | LC_ALL=C sort)" ] ||
  fail "generator: $(expected)"

# The catalogue trusts what it stored: the state is as it was.
check trusting 0
[ "$(found_set trusting.out)" = "$A/only" ] || fail "without --verify: $(found_set trusting.out)"

check changed 2 --verify
[ "$(cat changed.err)" = "changed without a trace: $B/deep/beach copy.jpg" ] ||
  fail "--verify: standard error: $(cat changed.err)"
[ "$(found_set changed.out)" = "$(expected)" ] || fail "--verify: $(found_set changed.out)"
stored=$(sqlite3 "$catalogue" "SELECT checksum FROM files WHERE filename = 'beach copy.jpg'")
[ "$stored" = "$(sha1sum < "$B/deep/beach copy.jpg" | cut -c1-40 | tr a-f A-F)" ] ||
  fail "--verify did not store the new checksum: $stored"

# The new checksum holds: nothing more to find, and the answer stays.
check again 0 --verify
[ "$(found_set again.out)" = "$(expected)" ] || fail "second verify: $(found_set again.out)"
[ ! -s again.err ] || fail "second verify: $(cat again.err)"

echo "verify: OK"
