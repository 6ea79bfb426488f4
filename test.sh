#!/usr/bin/env bash
# Installs what is missing, builds TARNO and runs every test through CTest, as many at once as
# there are cores (tests that cannot share a file or the cores say so in their CMake properties).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/scripts/install-deps.sh"
cmake -S "$here" -B "$here/build-test" -DCMAKE_BUILD_TYPE=Debug
cmake --build "$here/build-test" -j"$(nproc)"
cd "$here/build-test"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)" "$@"
