#!/usr/bin/env bash
# Takes the user guide's pictures of the windows: runs the end-to-end test (the whole road with
# the real R) on a virtual X display and saves each window as docs/<name>.png.
# Usage: docs/make-screenshots.sh [build folder]   (default: build-docs)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build-docs}"
cmake -S "$here" -B "$build" >/dev/null
cmake --build "$build" --target test_e2e -j"$(nproc)"
TARNO_SCREENSHOT_DIR="$here/docs" TARNO_SOURCE_DIR="$here" QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 1280x1024x24" "$build/tests/e2e/test_e2e"
