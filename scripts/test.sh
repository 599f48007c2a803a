#!/usr/bin/env bash
# Sets everything up on a fresh Debian 12 machine, builds, and runs every test: the core,
# Qt, end-to-end and packaging tests of the normal build (RelWithDebInfo), the static
# checks (clang-format and clang-tidy), then the core tests again under AddressSanitizer
# and UndefinedBehaviorSanitizer. Every build treats
# warnings as errors, and a Release build (-O3, as packagers build it) is compiled too.
# ccache is used when it is installed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh" --tests
jobs=$(nproc)
# Tests and benchmarks are asked for by name: a build/ that scripts/run.sh began
# without them gets them here.
configure=(-G Ninja -DSONDMARK_WERROR=ON -DSONDMARK_BUILD_TESTS=ON)
if command -v ccache > /dev/null; then
  configure+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

cmake -S "$root" -B "$root/build" "${configure[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSONDMARK_BUILD_BENCH=ON >&2
cmake --build "$root/build" >&2

# The Release build is only compiled: GCC warns differently at -O3, and a packager's
# build must not fail on a warning. Its tests are the same as the ones run below.
cmake -S "$root" -B "$root/build-release" "${configure[@]}" -DCMAKE_BUILD_TYPE=Release >&2
cmake --build "$root/build-release" >&2

(cd "$root/build" && ctest --output-on-failure -j "$jobs")

# The layout of .clang-format and the checks of .clang-tidy, over the sources of the
# normal build.
bash "$root/scripts/lint.sh" --format "$root/build"

cmake -S "$root" -B "$root/build-asan" "${configure[@]}" -DCMAKE_BUILD_TYPE=Debug \
  -DSONDMARK_SANITIZE=ON -DSONDMARK_BUILD_QT=OFF -DSONDMARK_BUILD_BENCH=OFF >&2
cmake --build "$root/build-asan" --target core_tests >&2
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Only the core tests are built there: the tests of the programs, the layers and the
# packages ran in the normal build above.
(cd "$root/build-asan" && ctest --output-on-failure -j "$jobs" -E '^(dist|layers|e2e|qt)\.')
