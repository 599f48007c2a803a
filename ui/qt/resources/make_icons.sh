#!/usr/bin/env bash
# Regenerates the icon's PNG files in this folder from the drawing in ui/qt/app_icon.cc.
# Usage: bash ui/qt/resources/make_icons.sh [BUILD_DIR]   (default: build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-"$here/../../../build"}
cmake --build "$build" --target qt_tests >&2
QT_QPA_PLATFORM=offscreen SONDMARK_WRITE_ICONS_TO="$here" \
  "$build/qt_tests" --gtest_filter=IconFiles.WrittenWhenAsked
