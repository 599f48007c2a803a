#!/usr/bin/env bash
# Disks that keep no change times: a FAT image through fusefat and an exFAT image through
# exfat-fuse. A same-size rewrite with its time put back leaves every recorded value as it
# was, so FULL must read such a tree's files at every check rather than trust a stored
# checksum, nor trust one when it is compared against a manifest. Needs root, /dev/fuse and
# the drivers (exit 77, skipped, without them).
#   bash fat_disk_test.sh PATH_TO_SONDMARK
# shellcheck source=setup.sh
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh" "$1"

mounts=()
loops=()
cleanup() {
  local m l
  for m in "${mounts[@]}"; do umount "$m" 2> /dev/null || fusermount -u "$m" 2> /dev/null || true; done
  for l in "${loops[@]}"; do losetup -d "$l" 2> /dev/null || true; done
  chmod -R u+rwx "$work" 2> /dev/null
  rm -rf "$work"
}
trap cleanup EXIT

[ "$(id -u)" -eq 0 ] || skip "mounting a disk image through FUSE needs root here"
[ -c /dev/fuse ] || skip "no /dev/fuse: FUSE is not available"


# run NAME DIR_A DIR_B: a FULL check that must exit 0.
run() {
  local name=$1 status=0
  timeout 300 "$prog" -q "$2" "$3" FULL > "$name.out" 2> "$name.err" || status=$?
  [ "$status" -eq 0 ] || fail "$name: exit status $status; $(tail -3 "$name.err")"
}

# expect_found NAME PATH...: the check NAME listed exactly these files.
expect_found() {
  local name=$1
  shift
  diff <(found_set "$name.out") <(printf '%s\n' "$@" | sed '/^$/d' | LC_ALL=C sort) > "$name.diff" ||
    fail "$name: wrong list: $(cat "$name.diff")"
}

# rewrite FILE REFERENCE: new bytes of the same size, the time put back.
rewrite() {
  dd if=/dev/urandom of="$1" bs=4096 count=1 conv=notrunc status=none
  touch -r "$2" "$1"
}

# disk_case NAME MOUNT_POINT FS_WORDS: the mounted disk's tree as B, then as A; FS_WORDS is
# a pattern (grep -E) of the file system's name with its article in the program's line.
disk_case() {
  local name=$1 disk=$2 words=$3
  mkdir -p "$name/A" "$disk/B"
  local a="$work/$name/A" b="$disk/B"
  head -c 4096 /dev/urandom > "$a/f1"
  head -c 4096 /dev/urandom > "$a/f2"
  touch -d '2024-01-01 10:00:00' "$a/f1" "$a/f2"
  cp "$a/f1" "$a/f2" "$b/"
  touch -r "$a/f1" "$b/f1"
  touch -r "$a/f2" "$b/f2"
  # Every file is left alone long enough for its checksum to be stored.
  sleep 4

  run "$name.first" "$a" "$b"
  expect_found "$name.first"
  grep -qxE "B is on $words file system, which keeps no change times: FULL reads its files at every check" \
    "$name.first.err" || fail "$name: no line about B's file system: $(cat "$name.first.err")"
  grep -q "^A is on" "$name.first.err" && fail "$name: A's file system named: $(cat "$name.first.err")"

  rewrite "$b/f1" "$a/f1"
  run "$name.rewritten" "$a" "$b"
  expect_found "$name.rewritten" "$a/f1"
  # Again, with the working tables of the last check at hand.
  run "$name.again" "$a" "$b"
  expect_found "$name.again" "$a/f1"

  # The disk against a manifest of A: no checksum that --hash-all stored there stands
  # for a file rewritten since with its time put back.
  "$prog" -q --hash-all "$b" > "$name.hashall.out" 2>&1 || fail "$name: --hash-all failed"
  "$prog" -q --write-manifest "$name.manifest" "$a" || fail "$name: --write-manifest failed"
  rewrite "$b/f2" "$a/f2"
  local status=0
  timeout 300 "$prog" -q --against "$name.manifest" "$b" > "$name.against.out" \
    2> "$name.against.err" || status=$?
  [ "$status" -eq 0 ] || fail "$name: --against exit status $status; $(tail -3 "$name.against.err")"
  expect_found "$name.against" "$b/f1" "$b/f2"
  grep -qxE "A is on $words file system, which keeps no change times: its files are read at every run" \
    "$name.against.err" || fail "$name: no line about the disk's file system: $(cat "$name.against.err")"

  # The disk as A: its stored checksum of f2 must not stand for the rewritten file.
  rewrite "$b/f2" "$a/f2"
  run "$name.as_a" "$b" "$a"
  expect_found "$name.as_a" "$b/f1" "$b/f2"
  grep -qE "^A is on $words file system" "$name.as_a.err" ||
    fail "$name: no line about A's file system: $(cat "$name.as_a.err")"
}

tried=0
if command -v fusefat > /dev/null && command -v mkfs.vfat > /dev/null; then
  truncate -s 16M fat.img
  mkfs.vfat fat.img > /dev/null
  mkdir fat
  if fusefat -o rw+ fat.img fat > fusefat.log 2>&1; then
    mounts+=("$work/fat")
    disk_case fatcase "$work/fat" "a fuse.fusefat"
    tried=$((tried + 1))
  else
    echo "skipped: fusefat could not mount: $(tail -1 fusefat.log)" >&2
  fi
else
  echo "skipped: FAT through FUSE (needs fusefat and dosfstools)" >&2
fi

if command -v mount.exfat-fuse > /dev/null && command -v mkfs.exfat > /dev/null &&
  command -v losetup > /dev/null; then
  truncate -s 16M exfat.img
  mkfs.exfat exfat.img > /dev/null
  mkdir exfat
  # exfat-fuse needs a block device: the image through a loop device.
  if loop=$(losetup -f --show exfat.img 2> losetup.log); then
    loops+=("$loop")
    if mount.exfat-fuse "$loop" exfat > exfat.log 2>&1; then
      mounts+=("$work/exfat")
      # exfat-fuse mounts as "fuseblk"; udev, where it runs, names the type on the device.
      disk_case exfatcase "$work/exfat" "(a fuseblk|an exfat)"
      tried=$((tried + 1))
    else
      echo "skipped: exfat-fuse could not mount: $(tail -1 exfat.log)" >&2
    fi
  else
    echo "skipped: no loop device for the exFAT image: $(tail -1 losetup.log)" >&2
  fi
else
  echo "skipped: exFAT through FUSE (needs exfat-fuse, exfatprogs and losetup)" >&2
fi

[ "$tried" -gt 0 ] || skip "no FAT or exFAT disk could be mounted through FUSE"
echo "fat disk tests passed ($tried file systems)"
