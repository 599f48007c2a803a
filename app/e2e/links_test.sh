#!/usr/bin/env bash
# A file is never its own copy: a file of A that B reaches only as itself (a symbolic link
# to it, to its directory or to a directory above A, a hard link, one tree inside the
# other) is listed, in both modes, and standard error says how many such files there were;
# a real second copy in B still counts, wherever the trees overlap.
#   bash links_test.sh PATH_TO_SONDMARK
# shellcheck source=setup.sh
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh" "$1"

# Each case makes its files in its own folder and names, relative to it, the two
# directories to compare, the files that must be listed, and how many of them B reaches
# only as themselves.
make_link_to_file() {
  mkdir -p A B; echo x > A/f; echo alone > A/lonely; ln -s ../A/f B/flink
}
make_link_to_directory() {
  mkdir -p A/d B; echo x > A/d/f; ln -s ../A/d B/dlink
}
make_link_to_parent() {
  mkdir -p P/A B; echo x > P/A/f; ln -s ../P B/plink
}
make_hard_link() {
  mkdir -p A B; echo x > A/f; ln A/f B/f
}
make_sub_against_tree() {
  mkdir -p A/sub A/other; echo x > A/sub/f; echo copied > A/sub/h; cp -p A/sub/h A/other/h
}
make_tree_inside_other() {
  mkdir -p B/A B/copy; echo x > B/A/f; cp -p B/A/f B/copy/f; echo alone > B/A/g
}
make_hard_linked_pair_in_a() {
  mkdir -p A B; echo x > A/f1; ln A/f1 A/f2; cp -p A/f1 B/c
}

# name | A | B | listed (space-separated) | reached only as themselves
cases=(
  "link_to_file|A|B|A/f A/lonely|1"
  "link_to_directory|A|B|A/d/f|1"
  "link_to_parent|P/A|B|P/A/f|1"
  "hard_link|A|B|A/f|1"
  "sub_against_tree|A/sub|A|A/sub/f|1"
  "tree_inside_other|B/A|B|B/A/g|1"
  "hard_linked_pair_in_a|A|B||0"
)

note_for() {  # the line standard error must hold for n files, or nothing for 0
  case $1 in
    0) ;;
    1) echo "1 file of A is reached in B only as itself (links or hard links); it is listed" ;;
    *) echo "$1 files of A are reached in B only as themselves (links or hard links); they are listed" ;;
  esac
}

for entry in "${cases[@]}"; do
  IFS='|' read -r name a b listed themselves <<< "$entry"
  dir="$work/$name"
  mkdir -p "$dir"
  (cd "$dir" && "make_$name")
  # Let the files' times age past the racy window (50 ms), so that their checksums are kept.
  sleep 0.1
  expected=$(for f in $listed; do printf '%s\n' "$dir/$f"; done | LC_ALL=C sort)
  # Quick mode before any checksum is stored, FULL, then quick mode with checksums; each
  # mode's second run answers from the working tables it kept.
  for mode in quick FULL FULL quick quick; do
    run="$name-$mode"
    status=0
    timeout 300 "$prog" -q "$dir/$a" "$dir/$b" ${mode/quick/} > "$run.out" 2> "$run.err" ||
      status=$?
    [ "$status" -eq 0 ] || fail "$run: exit status $status; $(tail -3 "$run.err")"
    found=$(sed -n 's/^FILEFOUND [0-9]*: "\(.*\)"$/\1/p' "$run.out" | LC_ALL=C sort)
    [ "$found" = "$expected" ] || fail "$run: listed [$found], expected [$expected]"
    note=$(grep ' reached in B only as ' "$run.err" || true)
    [ "$note" = "$(note_for "$themselves")" ] || fail "$run: standard error said [$note]"
  done
done

echo "a file is never its own copy: OK"
