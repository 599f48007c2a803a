#!/usr/bin/env bash
# Runs the window's screenshot test under a virtual X display (Xvfb): qt_tests' Screenshot
# tests on the xcb platform. The screenshot is left in BUILD/screenshots/main_dialog.png.
# Usage: screenshot_test.sh PROGRAM   (the built sondmark or qt_tests; its folder is BUILD)
set -euo pipefail
build=$(cd "$(dirname "${1:?usage: screenshot_test.sh PATH_TO_SONDMARK}")" && pwd)
shot="$build/screenshots/main_dialog.png"
rm -f "$shot"
xvfb-run -a -s "-screen 0 1600x1000x24" \
  env QT_QPA_PLATFORM=xcb "$build/qt_tests" --gtest_filter='ScreenshotTest.*'
if [ ! -s "$shot" ]; then
  echo "screenshot_test: no screenshot was taken ($shot)" >&2
  exit 1
fi
echo "screenshot_test: $shot"
