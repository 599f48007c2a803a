#!/usr/bin/env bash
# Installs the Debian 12 packages that Sondmark needs, when missing. Uses sudo when not
# root. Safe to run again: it installs only what is absent.
#   bash scripts/setup.sh             what building and running the programs need
#   bash scripts/setup.sh --package   also what making the Debian packages needs
#   bash scripts/setup.sh --tests     also everything the tests and static checks need
set -euo pipefail
# Building and running: the compiler and build tools, and the libraries' headers (which
# bring the libraries themselves).
packages=(g++ cmake ninja-build pkg-config libsqlite3-dev libxxhash-dev qt6-base-dev
  libsimpleini-dev)
# Making the Debian packages: dpkg-shlibdeps (dpkg-dev), which needs file.
package_tools=(dpkg-dev file)
# The tests: GoogleTest, the sqlite3 shell, a virtual X display with screenshots and
# fonts, the manual page and completion tools, lintian, the static checks, the
# drivers for the test of FAT and exFAT disks (through FUSE), and hashdeep, whose
# manifests the program reads and writes.
test_tools=(libgtest-dev libgmock-dev sqlite3 xvfb xauth x11-utils imagemagick
  fonts-dejavu-core fonts-liberation2 man-db groff-base bash-completion lintian
  clang-format-14 clang-tidy-14 fusefat exfat-fuse dosfstools exfatprogs hashdeep)
case "${1:-}" in
  "") ;;
  --package) packages+=("${package_tools[@]}") ;;
  --tests) packages+=("${package_tools[@]}" "${test_tools[@]}") ;;
  *)
    echo "usage: bash scripts/setup.sh [--package | --tests]" >&2
    exit 2
    ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "setup: installing ${missing[*]}" >&2
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi
