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
