#!/usr/bin/env bash
# Runs Sondmark and each installed peer (jdupes, fdupes, rdfind, sha1deep, rmlint) on the same pair
# of trees, checks that every one finds the same files of A without a copy in B as Sondmark FULL,
# and prints one table (first check, repeated check, peak memory) beside the walk and sha1sum floors.
#   bench/peers.sh TREE_A TREE_B [--sondmark PATH] [--rounds N] [--cold] [--expected FILE] [--skip T,U]
# --rounds N: best of N runs for every time (default 1); --cold: drop the page cache before every
# first check and floor (needs root); --expected: the answer of bench/make_trees.py (paths relative
# to TREE_A) to check Sondmark against; --skip: peers not to run. Make trees with bench/make_trees.py.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
usage() {
  sed -n '5,8p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

prog="$here/../build/sondmark"
rounds=1
cold=0
expected=""
skip=","
trees=()
while [ $# -gt 0 ]; do
  case $1 in
    --sondmark) prog=${2:?--sondmark needs a path}; shift 2 ;;
    --rounds) rounds=${2:?--rounds needs a number}; shift 2 ;;
    --cold) cold=1; shift ;;
    --expected) expected=$(realpath -e "${2:?--expected needs a file}"); shift 2 ;;
    --skip) skip=",${2:?--skip needs a list of tools},"; shift 2 ;;
    -h|--help) usage ;;
    -*) echo "unknown option $1" >&2; usage ;;
    *) trees+=("$1"); shift ;;
  esac
done
[ ${#trees[@]} -eq 2 ] || usage
A=$(realpath -e "${trees[0]}")
B=$(realpath -e "${trees[1]}")
prog=$(realpath -e "$prog")
[ -x /usr/bin/time ] || { echo "GNU time is missing: apt-get install time" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/sondmark-peers.XXXXXX")
rmlint_xattrs=0
cleanup() {
  # rmlint keeps its checksums in extended attributes of the files: take them off again.
  if [ "$rmlint_xattrs" = 1 ]; then
    rmlint --xattr-clear -T df -f -r -o json:/dev/null "$A" "$B" > /dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/home" "$work/out"
cd "$work/home"  # Sondmark writes its settings file into the current directory

if [ "$cold" = 1 ] && ! { sync && echo 3 > /proc/sys/vm/drop_caches; } 2> /dev/null; then
  echo "cannot drop the page cache here (needs root): running warm" >&2
  cold=0
fi
drop_caches() {
  if [ "$cold" = 1 ]; then
    sync
    echo 3 > /proc/sys/vm/drop_caches
  fi
}

# measure OUT CMD...: runs CMD with standard output to OUT and errors to OUT.err; sets secs (wall
# time), cpu (user + system seconds of CMD and its children), peak_kib (largest resident set of
# CMD or any of its children) and status.
measure() {
  local out=$1 start end
  shift
  start=$(date +%s.%N)
  status=0
  /usr/bin/time -f '%M %U %S' -o "$work/time.txt" "$@" > "$out" 2> "$out.err" || status=$?
  end=$(date +%s.%N)
  secs=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }')
  read -r peak_kib cpu < <(tail -n 1 "$work/time.txt" | awk '{ printf "%d %.2f\n", $1, $2 + $3 }')
}

# best_of PREPARE OUT CMD...: $rounds times runs PREPARE (untimed) then CMD under measure; sets
# best (smallest time), best_cpu (the processor time of that run), peak (largest peak, KiB) and
# status (of the last run).
best_of() {
  local prepare=$1 out=$2
  shift 2
  best=""
  peak=0
  for ((round = 0; round < rounds; round++)); do
    $prepare
    measure "$out" "$@"
    if [ -z "$best" ] || awk -v a="$secs" -v b="$best" 'BEGIN { exit !(a < b) }'; then
      best=$secs
      best_cpu=$cpu
    fi
    if [ "$peak_kib" -gt "$peak" ]; then peak=$peak_kib; fi
  done
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b == "" || b + 0 == 0) print "-"; else printf "%.2f", a / b }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.0f", k / 1024 }'; }

# Every file of A that takes part in the comparison: links followed, no empty files, no Thumbs.db.
find -L "$A" -type f ! -name Thumbs.db -size +0c > "$work/all_a.txt" 2> /dev/null || true
files_a=$(find -L "$A" -type f 2> /dev/null | wc -l || true)
files_b=$(find -L "$B" -type f 2> /dev/null | wc -l || true)
bytes=$(du -sh --apparent-size "$A" "$B" | awk '{ printf "%s%s", sep, $1; sep = " / " }')
echo "trees: $A ($files_a files) and $B ($files_b files), $bytes"
echo "page cache: $([ "$cold" = 1 ] && echo 'dropped before every first check and floor' || echo warm); best of $rounds run(s)"

echo "versions:"
sondmark_version=$(git -C "$here" describe --always --dirty 2> /dev/null || echo "?")
echo "  sondmark  $prog (source $sondmark_version)"
# has TOOL: TOOL is installed and not skipped.
has() { [[ $skip != *",$1,"* ]] && command -v "$1" > /dev/null; }
has jdupes && echo "  jdupes    $(jdupes -v | head -n 1)"
has fdupes && echo "  fdupes    $(fdupes --version | head -n 1)"
has rdfind && echo "  rdfind    $(rdfind -v | head -n 1)"
has sha1deep && echo "  sha1deep  hashdeep $(hashdeep -V 2> /dev/null | head -n 1)"
has rmlint && echo "  rmlint    $(rmlint --version 2>&1 | head -n 1 | sed 's/\x1b\[[0-9;]*m//g')"
echo "  sha1sum   $(sha1sum --version | head -n 1)"
echo "  machine   $(nproc) cores, load average $(cut -d ' ' -f 1-3 /proc/loadavg)"
echo

if [ "$cold" = 0 ]; then  # read everything once, so that every tool starts with the same warm cache
  find -L "$A" "$B" -type f -print0 2> /dev/null | xargs -0 -r cat > /dev/null
fi

# Floors: the metadata walk that any check must do, and hashing every file of both trees with
# two sha1sum processes side by side.
best_of drop_caches "$work/out/walk" find "$A" "$B" -type f -printf '%s %T@ %p\n'
walk=$best
sha1_pair='find "$1" -type f -print0 | xargs -0 -r sha1sum > /dev/null & a=$!
find "$2" -type f -print0 | xargs -0 -r sha1sum > /dev/null & b=$!
wait $a && wait $b'
best_of drop_caches "$work/out/sha1sum" bash -c "$sha1_pair" _ "$A" "$B"
sha1sum_pair=$best
# coreutils' sha1sum may not use the processor's SHA instructions; openssl does where they exist.
openssl_pair=""
if has openssl; then
  best_of drop_caches "$work/out/openssl" bash -c "${sha1_pair//sha1sum/openssl sha1}" _ "$A" "$B"
  openssl_pair=$best
fi

rows=()
# add_row TOOL FIRST FIRST_CPU REPEATED PEAK_KIB ANSWER MEANING
add_row() { rows+=("$1|$2|$3|$4|$(mib "$5")|$6|$7"); }

# Sondmark: the first check into an empty catalogue, the repeated one with the same catalogue.
quiet=()
if "$prog" --help 2>&1 | grep -q -- --quiet; then quiet=(--quiet); fi
catalogue="$work/catalogue"
fresh_catalogue() {
  rm -rf "$catalogue"
  mkdir "$catalogue"
  drop_caches
}
sondmark=(env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work/home" XDG_DATA_HOME="$catalogue"
  "$prog" "${quiet[@]}" "$A" "$B")
sondmark_answer() {  # OUT MODE...: the answer from OUT, or from one more run when OUT has none
  if ! grep -q '^FILEFOUND ' "$1"; then
    local out=$1
    shift
    "${sondmark[@]}" "$@" | grep '^FILEFOUND ' > "$out.lines" || true
    set -- "$out.lines"
  fi
  python3 "$here/peer_answers.py" answer sondmark "$1" "$A" "$B" "$work/all_a.txt"
}
check_status() {  # TOOL: warns about a failed run
  if [ "$status" -ne 0 ]; then
    echo "note: $1 ended with exit status $status; its last errors:" >&2
    tail -n 3 "$work/out/$1.err" >&2 || true
  fi
}

declare -A first_s repeat_s
for mode in FULL quick; do
  args=()
  [ "$mode" = FULL ] && args=(FULL)
  best_of fresh_catalogue "$work/out/sondmark-$mode" "${sondmark[@]}" "${args[@]}"
  check_status "sondmark-$mode"
  first_s[$mode]=$best
  first_cpu=$best_cpu
  mem=$peak
  sondmark_answer "$work/out/sondmark-$mode" "${args[@]}" > "$work/answer-$mode.txt"
  best_of : "$work/out/sondmark-$mode-again" "${sondmark[@]}" "${args[@]}"
  check_status "sondmark-$mode-again"
  repeat_s[$mode]=$best
  if [ "$peak" -gt "$mem" ]; then mem=$peak; fi
  sondmark_answer "$work/out/sondmark-$mode-again" "${args[@]}" > "$work/answer-$mode-again.txt"
  if [ "$mode" = FULL ]; then
    verdict="reference"
  elif cmp -s "$work/answer-FULL.txt" "$work/answer-quick.txt"; then
    verdict="same"
  else
    verdict="differs"
  fi
  if ! cmp -s "$work/answer-$mode.txt" "$work/answer-$mode-again.txt"; then
    verdict="$verdict; repeated run differs"
  fi
  add_row "sondmark $mode" "${first_s[$mode]}" "$first_cpu" "${repeat_s[$mode]}" "$mem" "$verdict" \
    "same catalogue, second run"
done
reference="$work/answer-FULL.txt"
unmatched=$(wc -l < "$reference")

differences=()
# peer NAME FORMAT SOURCE MEANING PREPARE_FIRST PREPARE_AGAIN CMD...: times the first and the
# repeated check of one peer and compares its answer, read from SOURCE (a file, or "stdout"),
# with Sondmark FULL's.
peer() {
  local name=$1 format=$2 source=$3 meaning=$4 prepare_first=$5 prepare_again=$6
  local first first_cpu mem verdict
  shift 6
  [ "$source" = stdout ] && source="$work/out/$name"
  best_of "$prepare_first" "$work/out/$name" "$@"
  check_status "$name"
  first=$best
  first_cpu=$best_cpu
  mem=$peak
  python3 "$here/peer_answers.py" answer "$format" "$source" "$A" "$B" "$work/all_a.txt" \
    > "$work/answer-$name.txt"
  best_of "$prepare_again" "$work/out/$name-again" "$@"
  check_status "$name-again"
  if [ "$peak" -gt "$mem" ]; then mem=$peak; fi
  if cmp -s "$reference" "$work/answer-$name.txt"; then
    verdict="same"
  else
    verdict="differs"
    differences+=("$name" "$(python3 "$here/peer_answers.py" diff "$reference" \
      "$work/answer-$name.txt" "$A" "$B" "$work/out/$name.err")")
  fi
  add_row "$name" "$first" "$first_cpu" "$best" "$mem" "$verdict" "$meaning"
}

# sha1deep exits 1 when some file matched no known hash; that is the expected outcome here.
sha1deep_recipe='set -o pipefail
sha1deep -r -s -o fl "$2" | grep -v "/Thumbs\.db\$" > "$3"
sha1deep -r -s -o fl -x "$3" "$1" || [ $? -eq 1 ]'
rmlint_clear() {
  rmlint --xattr-clear -T df -f -r -o json:/dev/null "$A" "$B" > /dev/null 2>&1 || true
  drop_caches
}

if has jdupes; then
  peer jdupes groups stdout "no cache: runs again" drop_caches : jdupes -r -s -H -q "$A" "$B"
fi
if has fdupes; then
  peer fdupes groups stdout "no cache: runs again" drop_caches : fdupes -r -s -H -n -q "$A" "$B"
fi
if has rdfind; then
  peer rdfind rdfind "$work/out/rdfind.results" "no cache: runs again" drop_caches : \
    rdfind -followsymlinks true -removeidentinode false -makeresultsfile true \
    -outputname "$work/out/rdfind.results" "$A" "$B"
fi
if has sha1deep; then
  peer sha1deep list stdout "no cache: hashes B into a known list again" drop_caches : \
    bash -c "$sha1deep_recipe" _ "$A" "$B" "$work/known.txt"
fi
if has rmlint; then
  rmlint_xattrs=1
  peer rmlint rmlint "$work/out/rmlint.json" "checksums kept in extended attributes (--xattr)" \
    rmlint_clear : rmlint -T df -f -r --xattr -o json:"$work/out/rmlint.json" "$A" "$B"
fi

ours_first=${first_s[FULL]}
ours_again=${repeat_s[FULL]}
echo "unmatched files of A (Sondmark FULL): $unmatched"
if [ -n "$expected" ]; then
  if sed "s|^|$A/|" "$expected" | LC_ALL=C sort | cmp -s - <(LC_ALL=C sort "$reference"); then
    echo "Sondmark FULL's answer equals the expected answer of the generator"
  else
    echo "Sondmark FULL's answer differs from the expected answer of the generator:"
    sed "s|^|$A/|" "$expected" | LC_ALL=C sort | diff - <(LC_ALL=C sort "$reference") | head -n 20 || true
  fi
fi
echo
fmt='%-15s %8s %8s %8s %8s %8s %8s  %-9s %s\n'
# shellcheck disable=SC2059
printf "$fmt" tool "first s" "cpu s" "again s" "peak MiB" "first x" "again x" answer \
  "repeated check means"
for row in "${rows[@]}"; do
  IFS='|' read -r tool first first_cpu again mem verdict meaning <<< "$row"
  # shellcheck disable=SC2059
  printf "$fmt" "$tool" "$first" "$first_cpu" "$again" "$mem" "$(ratio "$first" "$ours_first")" \
    "$(ratio "$again" "$ours_again")" "$verdict" "$meaning"
done
echo "(first/again s: wall time of the first/repeated check; cpu s: user + system time of the"
echo " first check; x: the tool's wall time divided by Sondmark FULL's for the same check)"
echo
printf 'floor: metadata walk of both trees (find -printf)   %8.3f s\n' "$walk"
printf 'floor: sha1sum of both trees, two processes         %8.3f s\n' "$sha1sum_pair"
if [ -n "$openssl_pair" ]; then
  printf 'floor: openssl sha1 of both trees, two processes    %8.3f s\n' "$openssl_pair"
fi
printf 'Sondmark FULL first check / sha1sum floor           %8s\n' "$(ratio "$ours_first" "$sha1sum_pair")"
if [ -n "$openssl_pair" ]; then
  printf 'Sondmark FULL first check / openssl sha1 floor      %8s\n' "$(ratio "$ours_first" "$openssl_pair")"
fi
printf 'Sondmark quick first check / sha1sum floor          %8s\n' "$(ratio "${first_s[quick]}" "$sha1sum_pair")"
printf 'Sondmark FULL repeated check / walk floor           %8s\n' "$(ratio "$ours_again" "$walk")"
printf 'Sondmark quick repeated check / walk floor          %8s\n' "$(ratio "${repeat_s[quick]}" "$walk")"
if [ ${#differences[@]} -gt 0 ]; then
  echo
  echo "answers that differ from Sondmark FULL's:"
  for ((i = 0; i < ${#differences[@]}; i += 2)); do
    echo "  ${differences[i]}:"
    echo "${differences[i + 1]}"
  done
fi
