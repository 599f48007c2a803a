#!/usr/bin/env bash
# Builds the Debian packages from a build folder with CPack and checks them: sondmark
# (the command line, which depends on no GUI library) and sondmark-window (the window,
# which depends on sondmark): lintian --pedantic finds no error or warning in them (the
# step is skipped, with a line saying so, where lintian is not installed), their control
# fields, their files, dependencies that name installable packages, and a program that
# runs from them (--version and one comparison of two small trees, checked line by line).
# As root with CI=true, and no sondmark installed already, the packages are installed with
# dpkg -i (missing dependencies through apt-get install -f) and removed at the end;
# otherwise it is unpacked into a scratch folder and run there on this system's
# libraries, each declared dependency checked against the installed packages.
#   bash package_test.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
work=$(mktemp -d)
installed=0
cleanup() {
  if [ "$installed" = 1 ]; then
    dpkg -r sondmark-window sondmark >/dev/null 2>&1 ||
      echo "package test: could not remove sondmark" >&2
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# ---- build the package ----------------------------------------------------------
(cd "$build" && cpack -G DEB -B "$work/out") > "$work/cpack.log" 2>&1 ||
  fail "cpack: $(tail -20 "$work/cpack.log")"
debs=("$work"/out/sondmark_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then fail "not one sondmark .deb: $(ls "$work/out")"; fi
deb=${debs[0]}
wdebs=("$work"/out/sondmark-window_*.deb)
if [ ${#wdebs[@]} -ne 1 ] || [ ! -f "${wdebs[0]}" ]; then fail "not one window .deb: $(ls "$work/out")"; fi
wdeb=${wdebs[0]}
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
[ -n "$version" ] || fail "no version in CPackConfig.cmake"
revision=$(sed -n 's/^set(CPACK_DEBIAN_PACKAGE_RELEASE "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
[ -n "$revision" ] || fail "no Debian revision in CPackConfig.cmake"
package_version=$version-$revision

# ---- lintian --------------------------------------------------------------------
# Every error and warning fails; infos and pedantic tags are shown only.
if command -v lintian > /dev/null; then
  # lintian warns on standard error when it runs as root; that line is not a finding.
  if ! lintian --pedantic --fail-on error,warning "$deb" "$wdeb" > "$work/lintian.log" 2>&1; then
    fail "lintian: $(grep -v 'root privileges' "$work/lintian.log")"
  fi
  grep -E '^[EWIP]: ' "$work/lintian.log" >&2 || true
else
  echo "package test: lintian is not installed; the lintian check is skipped" >&2
fi

# ---- control fields and files ---------------------------------------------------
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = sondmark ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$package_version" ] || fail "Version: $(field Version), not $package_version"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture"
[ "$(field Section)" = utils ] || fail "Section: $(field Section)"
grep -qE '^.+ <.+@.+>$' <<<"$(field Maintainer)" || fail "Maintainer: $(field Maintainer)"
grep -q "no copy in another" <<<"$(field Description)" || fail "Description: $(field Description)"
depends=$(field Depends)
has_dependency() { [[ ", $1," == *", $2 "* || ", $1," == *", $2,"* ]]; }
for library in libc6 libstdc++6 libsqlite3-0; do
  has_dependency "$depends" "$library" || fail "Depends lacks $library: $depends"
done
! grep -qi 'qt' <<<"$depends" || fail "the command line depends on Qt: $depends"
wdepends=$(dpkg-deb -f "$wdeb" Depends)
for library in libqt6core6 libqt6gui6 libqt6widgets6 sondmark; do
  has_dependency "$wdepends" "$library" || fail "the window's Depends lacks $library: $wdepends"
done
[ "$(dpkg-deb -f "$wdeb" Version)" = "$package_version" ] || fail "window Version"
has_dependency "$wdepends" "sondmark (= $package_version)" ||
  fail "the window does not depend on this very sondmark: $wdepends"

dpkg-deb -c "$deb" | awk '{print $6}' > "$work/files"
dpkg-deb -c "$wdeb" | awk '{print $6}' > "$work/wfiles"
for file in ./usr/bin/sondmark ./usr/share/man/man1/sondmark.1.gz \
  ./usr/share/bash-completion/completions/sondmark ./usr/share/doc/sondmark/copyright \
  ./usr/share/doc/sondmark/changelog.Debian.gz; do
  grep -qxF "$file" "$work/files" || fail "the package lacks $file"
done
for file in ./usr/bin/sondmark-window ./usr/share/applications/sondmark.desktop \
  ./usr/share/icons/hicolor/64x64/apps/sondmark.png ./usr/share/man/man1/sondmark-window.1.gz \
  ./usr/share/doc/sondmark-window/copyright ./usr/share/doc/sondmark-window/changelog.Debian.gz; do
  grep -qxF "$file" "$work/wfiles" || fail "the window's package lacks $file"
done
cat "$work/wfiles" >> "$work/files"
! grep -vE '^\./(usr/?.*)?$' "$work/files" || fail "files outside /usr"
! grep -qE '_(tests|bench)$' "$work/files" || fail "test or bench programs in the package"

# ---- install it, or unpack it ---------------------------------------------------
mode=unpack
if [ "$(id -u)" -eq 0 ] && [ "${CI:-}" = true ] && [ ! -e /usr/bin/sondmark ] &&
  ! dpkg-query -W -f='${Status}' sondmark 2>/dev/null | grep -q "ok installed"; then
  mode=install
fi

if [ "$mode" = install ]; then
  installed=1
  if ! dpkg -i "$deb" "$wdeb" > "$work/dpkg.log" 2>&1; then
    # Dependencies missing: apt installs them and configures the package, or removes it.
    apt-get update -qq >&2
    DEBIAN_FRONTEND=noninteractive apt-get install -f -y -qq >&2 ||
      fail "apt-get install -f: $(cat "$work/dpkg.log")"
  fi
  dpkg-query -W -f='${Status}' sondmark | grep -q "install ok installed" ||
    fail "sondmark not installed: $(cat "$work/dpkg.log")"
  prog=/usr/bin/sondmark
  [ "$(man -w sondmark)" = /usr/share/man/man1/sondmark.1.gz ] || fail "man -w sondmark"
  completion=/usr/share/bash-completion/completions/sondmark
else
  dpkg -x "$deb" "$work/root"
  dpkg -x "$wdeb" "$work/root"
  prog=$work/root/usr/bin/sondmark
  completion=$work/root/usr/share/bash-completion/completions/sondmark
  # Each dependency (or one of its alternatives) is installed here in a version that
  # satisfies it, so that dpkg -i on a system like this one would not fail.
  IFS=',' read -r -a items <<<"$depends, $wdepends"
  for item in "${items[@]}"; do
    met=0
    IFS='|' read -r -a alternatives <<<"$item"
    for alternative in "${alternatives[@]}"; do
      read -r name relation wanted <<<"$(sed 's/[()]//g' <<<"$alternative")"
      # The window's own command line comes in the other package beside it.
      [ "$name" = sondmark ] && met=1 && continue
      have=$(dpkg-query -W -f='${Status} ${Version}' "$name" 2>/dev/null |
        sed -n 's/^install ok installed //p') || true
      [ -n "$have" ] || continue
      if [ -z "${relation:-}" ] || dpkg --compare-versions "$have" "$relation" "$wanted"; then
        met=1
      fi
    done
    [ "$met" = 1 ] || fail "dependency not met on this system: $item"
  done
  MANWIDTH=80 man -l "$work/root/usr/share/man/man1/sondmark.1.gz" > /dev/null ||
    fail "man -l of the packaged page"
fi
bash --norc -c "source '$completion' && complete -p sondmark" > /dev/null ||
  fail "the packaged bash completion does not load"
for program in "$prog" "$(dirname "$prog")/sondmark-window"; do
  sections=$(readelf -S "$program")
  ! grep -q '\.debug_info' <<<"$sections" || fail "$program is not stripped"
  ! grep -q '\.comment' <<<"$sections" || fail "$program keeps its .comment section"
  # Full RELRO: the relocations are resolved at start (BIND_NOW) and then read-only.
  readelf -d "$program" | grep -q 'BIND_NOW' || fail "$program is not linked with -z now"
  readelf -l "$program" | grep -q 'GNU_RELRO' || fail "$program has no RELRO segment"
done

# ---- run the packaged program ---------------------------------------------------
cd "$work"
unset DISPLAY WAYLAND_DISPLAY XDG_DATA_HOME XDG_CONFIG_HOME
export HOME="$work/home"
mkdir -p "$HOME" a/sub b/elsewhere
[ "$(timeout 60 "$prog" --version)" = "Sondmark $version" ] ||
  fail "--version: $(timeout 60 "$prog" --version 2>&1)"
printf 'kept' > a/sub/kept.txt
cp -p a/sub/kept.txt b/elsewhere/renamed.dat
printf 'only in A' > a/only.txt
: > a/empty.txt
status=0
timeout 120 "$prog" a b FULL > run.out 2> run.err || status=$?
[ "$status" -eq 0 ] || fail "comparison: exit status $status; $(tail -3 run.err)"
[ "$(grep '^FILEFOUND' run.out)" = "FILEFOUND 0: \"$work/a/only.txt\"" ] ||
  fail "comparison: $(grep '^FILEFOUND' run.out)"
[ -s "$HOME/.local/share/Sondmark.sqlite" ] || fail "no catalogue in $HOME/.local/share"

echo "Debian package ($mode): OK"
