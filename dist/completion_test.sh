#!/usr/bin/env bash
# Drives the bash completion of sondmark as readline would (COMP_WORDS, COMP_CWORD) on a
# table of command lines, once on its own and once with bash-completion loaded when it
# is installed: options, directories for DIR_A and DIR_B, FULL as the third word, files
# after --catalogue; and every long option of the program's --help is offered.
#   bash completion_test.sh COMPLETION_FILE [PATH_TO_SONDMARK]
set -euo pipefail
script=$(realpath "$1")
prog=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cd "$work"
mkdir -p "trees/alpha" "trees/beta dir" "trees/alps"
touch "trees/alpine.txt" "trees/catalogue.sqlite"

# complete_words LOADER WORD...: the sorted completions of the last WORD, one a line.
complete_words() {
  local loader=$1
  shift
  bash --norc --noprofile -c '
    set +e
    [ -n "$1" ] && source "$1" >/dev/null 2>&1
    source "$2"
    shift 2
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    # The line as typed: readline splits --catalogue=FILE at the "=" into three words.
    COMP_LINE=$(printf "%s " "$@" | sed "s/ = /=/g")
    COMP_LINE=${COMP_LINE% }
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _sondmark sondmark "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}" | sed "s#/\$##" | sort' _ "$loader" "$script" "$@"
}

loaders=("")
if [ -f /usr/share/bash-completion/bash_completion ]; then
  loaders+=(/usr/share/bash-completion/bash_completion)
fi

# words typed | the completions expected, separated by commas
cases=(
  "sondmark --n|--no-wait,--null"
  "sondmark --c|--catalogue,--check-catalogue,--copies"
  "sondmark -|--against,--catalogue,--check-catalogue,--copies,--exclude,--full,--hash-all,--help,--json,--max-size,--min-size,--no-wait,--null,--offline,--one-file-system,--quiet,--verify,--version,--write-manifest,-0,-q"
  "sondmark --against trees/al|trees/alpine.txt,trees/alpha,trees/alps"
  "sondmark --against - trees/al|trees/alpha,trees/alps"
  "sondmark --against - trees/alpha |FULL"
  "sondmark --against=trees/alpine.txt trees/alpha |FULL"
  "sondmark --write-manifest - trees/b|trees/beta dir"
  "sondmark --write-manifest - trees/alpha |"
  "sondmark --exclude |"
  "sondmark --exclude '*.tmp' --min-size 1K trees/alpha trees/alps |FULL"
  "sondmark trees/al|trees/alpha,trees/alps"
  "sondmark trees/b|trees/beta dir"
  "sondmark -q trees/alpha trees/al|trees/alpha,trees/alps"
  "sondmark trees/alpha trees/alps |FULL"
  "sondmark trees/alpha trees/alps F|FULL"
  "sondmark --catalogue trees/catalogue.sqlite trees/alpha trees/alps |FULL"
  "sondmark trees/alpha trees/alps FULL |"
  "sondmark trees/alpha trees/alps --f|--full"
  "sondmark --catalogue trees/alp|trees/alpha,trees/alpine.txt,trees/alps"
  "sondmark --catalogue trees/c|trees/catalogue.sqlite"
  "sondmark --catalogue = trees/c|trees/catalogue.sqlite"  # typed --catalogue=trees/c
  "sondmark -- -x trees/alpha |FULL"
)

for loader in "${loaders[@]}"; do
  for case in "${cases[@]}"; do
    line=${case%%|*}
    expected=$(tr ',' '\n' <<<"${case#*|}" | sed '/^$/d' | sort)
    read -r -a words <<<"$line"
    # A line ending in a space completes a new, empty word.
    [ "${line: -1}" = " " ] && words+=("")
    got=$(complete_words "$loader" "${words[@]}")
    [ "$got" = "$expected" ] ||
      fail "${loader:-plain bash}: '$line' completes to [$(paste -sd, <<<"$got")], not [$(paste -sd, <<<"$expected")]"
  done
done

if [ -n "$prog" ]; then
  offered=$(complete_words "" sondmark --)
  help=$(HOME=$work timeout 60 "$prog" --help) || fail "$prog --help failed"
  for option in $(grep -oE -- '--[[:alnum:]][[:alnum:]-]*' <<<"$help" | sort -u); do
    grep -qx -- "$option" <<<"$offered" || fail "completion does not offer $option, which --help names"
  done
fi

echo "bash completion: OK"
