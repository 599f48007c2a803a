#!/usr/bin/env bash
# Builds the Debian packages of Sondmark (a Release build in build-package/, then
# `cpack -G DEB`): sondmark, the command line, and sondmark-window, the window. Installs
# both with apt, which brings in the libraries they depend on. Uses sudo when not root.
# The packages are left in build-package/; `sudo apt-get remove sondmark` removes both.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh" --package
configure=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DSONDMARK_BUILD_TESTS=OFF -DSONDMARK_BUILD_BENCH=OFF)
if command -v ccache > /dev/null; then
  configure+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$root/build-package" "${configure[@]}" >&2
cmake --build "$root/build-package" >&2
(cd "$root/build-package" && rm -f sondmark_*.deb sondmark-window_*.deb && cpack -G DEB >&2)
debs=("$root"/build-package/sondmark_*.deb "$root"/build-package/sondmark-window_*.deb)
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
# A path with a slash makes apt install the file and resolve its dependencies; a
# rebuilt package of the same version replaces the installed one.
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --reinstall "${debs[@]}" >&2
echo "installed: $(command -v sondmark) ($(sondmark --version)); see man sondmark" >&2
