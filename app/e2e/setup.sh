# Shared start of the end-to-end scripts, sourced by each: the program's path from $1, a
# scratch folder removed on exit (made writable first, for tests that lock folders), no
# display, a home of its own, and fail() to end with a message.
set -euo pipefail

prog=$(realpath "$1")
work=$(mktemp -d)
trap 'chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"' EXIT
unset DISPLAY WAYLAND_DISPLAY XDG_DATA_HOME XDG_CONFIG_HOME
export HOME="$work/home"
mkdir -p "$HOME"
cd "$work"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The catalogue of the scripts' runs; checksums: its stored checksums, a line per file;
# found_set FILE: the paths of the FILEFOUND lines of a report, sorted by bytes.
catalogue="$HOME/.local/share/Sondmark.sqlite"
checksums() {
  sqlite3 "$catalogue" "SELECT dirpath, filename, checksum, mtimechecksum FROM files ORDER BY 1, 2"
}
found_set() {
  sed -n 's/^FILEFOUND [0-9]*: "\(.*\)"$/\1/p' "$1" | LC_ALL=C sort
}

# skip WHY: ends the script as skipped (exit status 77), saying why.
skip() {
  echo "skipped: $*" >&2
  exit 77
}

# unprivileged_user: sets the array as_user to the command prefix that runs a case without
# the rights that bypass access modes. Empty for a user that has none to drop; for root,
# setpriv as the user nobody with a home of its own ($work/nobody-home); (skip) when root
# has no setpriv.
unprivileged_user() {
  as_user=()
  [ "$(id -u)" -eq 0 ] || return 0
  if ! command -v setpriv > /dev/null; then
    as_user=(skip)
    return 0
  fi
  chmod 755 "$work"
  mkdir -p "$work/nobody-home"
  chown 65534:65534 "$work/nobody-home"
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$work/nobody-home")
}

# put FILE CONTENT: writes a file, folders made, with a time of its own (one second after
# the last put's), so that quick mode never takes two different files for copies.
# copy FROM TO: a copy that keeps the time.
put_time=1600000000
put() {
  mkdir -p "$(dirname "$1")"
  printf '%s' "$2" > "$1"
  put_time=$((put_time + 1))
  touch -d "@$put_time" "$1"
}
copy() {
  mkdir -p "$(dirname "$2")"
  cp -p "$1" "$2"
}

# independent_answer A B [PREFIX...]: the answer computed without the program: the files
# of A (size above 0) that no file of B matches in size and sha1sum, each ended by a NUL,
# in byte order. Files whose path begins with a PREFIX take part on neither side.
independent_answer() {
  local a=$1 b=$2 f size s skipped
  shift 2
  local -A inB=()
  while IFS= read -r -d '' f; do
    skipped=0
    for s in "$@"; do [[ "$f" == "$s"* ]] && skipped=1; done
    [ "$skipped" -eq 1 ] && continue
    size=$(stat -c %s "$f")
    [ "$size" -gt 0 ] && inB["$size:$(sha1sum < "$f" | cut -c1-40)"]=1
  done < <(find "$b" -type f -print0)
  while IFS= read -r -d '' f; do
    skipped=0
    for s in "$@"; do [[ "$f" == "$s"* ]] && skipped=1; done
    [ "$skipped" -eq 1 ] && continue
    size=$(stat -c %s "$f")
    [ "$size" -gt 0 ] || continue
    [ -n "${inB["$size:$(sha1sum < "$f" | cut -c1-40)"]+x}" ] || printf '%s\0' "$f"
  done < <(find "$a" -type f -print0) | LC_ALL=C sort -z
}
