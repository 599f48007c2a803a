#!/usr/bin/env bash
# Builds the benchmark trees when missing and runs the scan benchmark on them.
#   bench/scan_bench.sh BUILD_DIR [FILES...]    (default: 100000 1000000)
# Trees go to $SONDMARK_BENCH_DATA (default /work/bench-data if writable, else /tmp).
set -euo pipefail
build=${1:?usage: scan_bench.sh BUILD_DIR [FILES...]}
shift
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(100000 1000000)
data=${SONDMARK_BENCH_DATA:-}
if [ -z "$data" ]; then
  if mkdir -p /work/bench-data 2>/dev/null && [ -w /work/bench-data ]; then
    data=/work/bench-data
  else
    data=/tmp
  fi
fi
bench="$build/scan_bench"
for n in "${sizes[@]}"; do
  tree="$data/scan-tree-$n"
  [ -d "$tree" ] || "$bench" make "$tree" "$n"
  "$bench" run "$tree" "$data"
done
