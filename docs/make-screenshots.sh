#!/usr/bin/env bash
# Takes the user guide's pictures of the windows: runs the end-to-end test (the whole road with
# the real R, then all seven models fitted to one treatment with the built-in engine) on a
# virtual X display and saves each window as docs/<name>.png, the results window's comparison
# tab as docs/results-compare.png and its temperature-series tab (joint fits of one soil at
# five temperatures) as docs/results-temperature.png.
# Usage: docs/make-screenshots.sh [build folder]   (default: build-docs)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build-docs}"
cmake -S "$here" -B "$build" >/dev/null
cmake --build "$build" --target test_e2e -j"$(nproc)"
started="$(mktemp)"
trap 'rm -f "$started"' EXIT
TARNO_SCREENSHOT_DIR="$here/docs" TARNO_SOURCE_DIR="$here" QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 1280x1024x24" "$build/tests/e2e/test_e2e"
# The test saves a picture only where it reaches it; one not taken now means the road broke.
for name in import substrates treatments fitting main results results-cnp-record \
  results-compare results-temperature; do
  if [ ! -s "$here/docs/$name.png" ] || [ ! "$here/docs/$name.png" -nt "$started" ]; then
    echo "missing picture: docs/$name.png" >&2
    exit 1
  fi
done
