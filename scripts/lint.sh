#!/usr/bin/env bash
# Static checks of the sources: clang-tidy (the checks of .clang-tidy) over every source
# file of the build's compile_commands.json, and with --format also the layout that
# .clang-format describes (clang-format --dry-run -Werror). Usage:
#   scripts/lint.sh [--format] [BUILD_DIR]     (BUILD_DIR: build/ by default)
# Exits non-zero when a check fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
format=false
if [[ "${1:-}" == "--format" ]]; then
  format=true
  shift
fi
build=${1:-$root/build}

cd "$root"
# The program's own sources, tests and benchmarks; nothing generated.
mapfile -t sources < <(git ls-files '*.cc' '*.h')

if $format; then
  clang-format-14 --dry-run -Werror "${sources[@]}"
fi

if [[ ! -f "$build/compile_commands.json" ]]; then
  echo "lint: no $build/compile_commands.json; build first" >&2
  exit 1
fi
mapfile -t units < <(printf '%s\n' "${sources[@]}" | grep '\.cc$')
# GCC-only options of the build (such as -Wno-restrict) are unknown to clang: not errors.
run-clang-tidy-14 -quiet -p "$build" -j "$(nproc)" -extra-arg=-Wno-unknown-warning-option \
  "${units[@]/#/$root/}" >&2
