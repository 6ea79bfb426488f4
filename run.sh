#!/usr/bin/env bash
# Installs what is missing, builds TARNO and tarno-cli (Release) and starts TARNO.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/scripts/install-deps.sh"
cmake -S "$here" -B "$here/build-release" -DCMAKE_BUILD_TYPE=Release
cmake --build "$here/build-release" --target tarno tarno-cli -j"$(nproc)"
exec "$here/build-release/tarno" "$@"
