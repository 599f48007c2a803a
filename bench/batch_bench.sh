#!/usr/bin/env bash
# A batch run over an unchanged pair of trees (warm catalogue, nothing to hash), with its
# log lines on standard output and with --quiet, timed side by side with the metadata
# walk of both trees by find in the same run.
#   bash bench/batch_bench.sh [PATH_TO_SONDMARK] [FILES_PER_TREE] [DATA_FOLDER]
# Defaults: build/sondmark, 100000 files, /tmp. The trees are made once and kept in
# DATA_FOLDER/sondmark-batch-bench-N for later runs; the catalogue and log live in a
# temporary home folder that is removed at the end.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
prog=$(realpath "${1:-$root/build/sondmark}")
files=${2:-100000}
data=${3:-/tmp}
trees="$data/sondmark-batch-bench-$files"
A="$trees/A"
B="$trees/B"

if [ ! -e "$trees/.complete-copies" ]; then
  echo "making two trees of $files files in $trees ..." >&2
  rm -rf "$trees"
  mkdir -p "$A"
  # 100 files per directory, 100 directories per group; each file's content is its
  # number, so sizes vary and no two files of A are equal.
  per_dir=100
  dir=-1
  for ((i = 0; i < files; i++)); do
    if ((i % per_dir == 0)); then
      dir=$((dir + 1))
      path="$A/g$((dir / 100))/d$((dir % 100))"
      mkdir -p "$path"
    fi
    printf 'file %d of the benchmark tree\n' "$i" > "$path/f$i.txt"
  done
  # B holds a copy of every file of A, elsewhere: same sizes and times, no checksums
  # needed. Real copies: a hard link is the file itself, never its copy.
  mkdir -p "$B"
  cp -a "$A" "$B/copy"
  touch "$trees/.complete-copies"
fi

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home"
unset DISPLAY WAYLAND_DISPLAY XDG_DATA_HOME
cd "$home"

now() { date +%s.%N; }
# elapsed START: seconds since START.
elapsed() { awk -v s="$1" -v e="$(now)" 'BEGIN { printf "%.3f", e - s }'; }
# smaller A B: the smaller number.
smaller() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a < b) ? a : b }'; }

# run_batch [OPTION]: one batch run, its output kept in batch.out.
run_batch() {
  local status=0
  "$prog" "$@" "$A" "$B" > "$home/batch.out" 2> "$home/batch.err" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "batch run failed with exit status $status" >&2
    tail -5 "$home/batch.err" >&2
    exit 1
  fi
}

# The first run fills the catalogue (and the page cache); it is not timed.
start=$(now)
run_batch
first=$(elapsed "$start")
found=$(grep -c '^FILEFOUND' "$home/batch.out" || true)

best_find=""
best_batch=""
best_quiet=""
for round in 1 2 3; do
  start=$(now)
  find "$A" "$B" -type f -printf '%s %T@ %p\n' > "$home/find.out"
  best_find=$(smaller "$(elapsed "$start")" "$best_find")

  start=$(now)
  run_batch
  best_batch=$(smaller "$(elapsed "$start")" "$best_batch")

  start=$(now)
  run_batch --quiet
  best_quiet=$(smaller "$(elapsed "$start")" "$best_quiet")
done

lines=$(wc -l < "$home/find.out")
ratio=$(awk -v b="$best_batch" -v f="$best_find" 'BEGIN { printf "%.2f", b / f }')
ratio_quiet=$(awk -v b="$best_quiet" -v f="$best_find" 'BEGIN { printf "%.2f", b / f }')
printf 'files per tree              %d (find listed %d in both)\n' "$files" "$lines"
printf 'unmatched files reported    %d\n' "$found"
printf 'first batch run (cold)      %.3f s\n' "$first"
printf 'find A B (best of 3)        %.3f s\n' "$best_find"
printf 'batch run, warm (best 3)    %.3f s\n' "$best_batch"
printf 'ratio batch / find          %s (target: at most 4)\n' "$ratio"
printf 'batch --quiet, warm (best 3) %.3f s\n' "$best_quiet"
printf 'ratio --quiet / find        %s (target: at most 2)\n' "$ratio_quiet"
