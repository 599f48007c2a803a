#!/usr/bin/env bash
# The command line without any GUI library: the program links no Qt library, and a copy
# of it alone in a folder (no window program beside it) runs a batch check even where a
# display is named, and says how to get the window when started without directories.
#   bash no_window_test.sh PATH_TO_SONDMARK
# shellcheck source=setup.sh
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh" "$1"

! ldd "$prog" | grep -i 'libqt' || fail "the command line links Qt: $(ldd "$prog" | grep -i qt)"

mkdir -p alone a b
cp "$prog" alone/sondmark
echo kept > a/kept.txt
cp -p a/kept.txt b/
echo only > a/only.txt

for display in "" ":97"; do
  status=0
  DISPLAY=$display timeout 120 alone/sondmark -q a b FULL > out 2> err || status=$?
  [ "$status" -eq 0 ] || fail "DISPLAY='$display': exit status $status: $(cat err)"
  [ "$(grep '^FILEFOUND' out)" = "FILEFOUND 0: \"$work/a/only.txt\"" ] ||
    fail "DISPLAY='$display': $(cat out)"
done

# The window is asked for but not there: one clear answer, no wait.
status=0
DISPLAY=:97 timeout 60 alone/sondmark > out 2> err || status=$?
[ "$status" -eq 255 ] || fail "no window program: exit status $status"
grep -q "sondmark-window" err || fail "no window program: $(cat err)"
echo "no window: OK"
