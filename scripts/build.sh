#!/usr/bin/env bash
# Configures and builds Sondmark into build/ (Release with debug info, Ninja). A new
# build folder builds the two programs only (the tests and benchmarks need what
# `scripts/setup.sh --tests` installs); an existing one keeps the options it was
# configured with.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
configure=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ ! -f "$root/build/CMakeCache.txt" ]; then
  configure+=(-DSONDMARK_BUILD_TESTS=OFF -DSONDMARK_BUILD_BENCH=OFF)
fi
cmake -S "$root" -B "$root/build" "${configure[@]}" >&2
cmake --build "$root/build" >&2
