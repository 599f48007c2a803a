#!/usr/bin/env bash
# Installs the Debian 12 packages that Sondmark needs to build, test and run, when missing.
# Uses sudo when not root. Safe to run again: it installs only what is absent.
set -euo pipefail
packages=(g++ cmake ninja-build pkg-config libsqlite3-dev sqlite3 libxxhash-dev qt6-base-dev
  libsimpleini-dev libgtest-dev libgmock-dev xvfb xauth x11-utils imagemagick
  fonts-dejavu-core fonts-liberation2
  man-db groff-base bash-completion dpkg-dev file clang-format-14 clang-tidy-14
  # for the test of FAT and exFAT disks (through FUSE)
  fusefat exfat-fuse dosfstools exfatprogs)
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
