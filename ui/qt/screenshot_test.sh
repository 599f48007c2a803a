#!/usr/bin/env bash
# Runs the window's screenshot tests on virtual X displays (Xvfb), each with a real window
# manager started here: qt_tests' Screenshot tests on the xcb platform at several screen
# sizes and scale factors, and once without the Liberation fonts. The screenshots are left
# in BUILD/screenshots/ (main_dialog.png and window-SETUP.png, window-SETUP-least.png).
# Usage: screenshot_test.sh PROGRAM   (the built sondmark or qt_tests; its folder is BUILD)
set -euo pipefail
build=$(cd "$(dirname "${1:?usage: screenshot_test.sh PATH_TO_SONDMARK}")" && pwd)
shots="$build/screenshots"
mkdir -p "$shots"
rm -f "$shots"/*.png
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A font configuration without the Liberation faces, so that the substitutes are tried.
cat > "$work/no-liberation.conf" <<'XML'
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>
  <selectfont><rejectfont><glob>*/liberation*/*</glob><glob>*/Liberation*</glob></rejectfont></selectfont>
</fontconfig>
XML

# One set-up: NAME SCREEN WM FILTER [VAR=VALUE...]
run_setup() {
  local name=$1 screen=$2 wm=$3 filter=$4
  shift 4
  echo "screenshot_test: $name (screen $screen, $wm $*)"
  xvfb-run -a -s "-screen 0 ${screen}x24" bash -c '
    wm=$1; shift
    "$wm" >/dev/null 2>&1 &
    wm_pid=$!
    sleep 1
    status=0
    env "$@" || status=$?
    kill "$wm_pid" 2>/dev/null || true
    exit $status' bash "$wm" QT_QPA_PLATFORM=xcb SONDMARK_SCREEN_NAME="$name" "$@" \
      "$build/qt_tests" --gtest_filter="$filter"
}

fits='ScreenshotTest.TheWindowFitsTheScreenAndNoControlCoversAnother'
run_setup 1600x1000 1600x1000 icewm 'ScreenshotTest.*'
run_setup 1280x800 1280x800 icewm "$fits"
run_setup 1366x768 1366x768 openbox "$fits"
run_setup 1920x1080 1920x1080 icewm "$fits"
run_setup 2x 2560x1600 openbox "$fits" QT_SCALE_FACTOR=2
run_setup 1.5x 1920x1200 icewm "$fits" QT_SCALE_FACTOR=1.5
run_setup 1024x768 1024x768 icewm "$fits"
run_setup 1280x800-1.25x 1280x800 openbox "$fits" QT_SCALE_FACTOR=1.25
run_setup 1366x768-1.5x 1366x768 icewm "$fits" QT_SCALE_FACTOR=1.5
run_setup 960x1080 960x1080 openbox "$fits"
run_setup 1366x768-no-liberation 1366x768 icewm "$fits" FONTCONFIG_FILE="$work/no-liberation.conf"

for shot in main_dialog window-1280x800 window-1366x768 window-1920x1080 window-2x \
  window-1024x768 window-1280x800-1.25x window-1366x768-1.5x window-960x1080; do
  if [ ! -s "$shots/$shot.png" ]; then
    echo "screenshot_test: no screenshot was taken ($shots/$shot.png)" >&2
    exit 1
  fi
done
echo "screenshot_test: screenshots in $shots"
