# Shared start of the end-to-end scripts, sourced by each: the program's path from $1, a
# scratch folder removed on exit (made writable first, for tests that lock folders), no
# display, a home of its own, and fail() to end with a message.
set -euo pipefail

prog=$(realpath "$1")
work=$(mktemp -d)
trap 'chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"' EXIT
unset DISPLAY WAYLAND_DISPLAY XDG_DATA_HOME
export HOME="$work/home"
mkdir -p "$HOME"
cd "$work"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
