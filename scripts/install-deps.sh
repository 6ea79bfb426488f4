#!/usr/bin/env bash
# Installs every Debian package TARNO needs to build, run and test.
# Idempotent: apt is skipped when everything is already present.
set -euo pipefail

packages=(
  cmake g++ qt6-base-dev libqt6opengl6-dev qt6-charts-dev qt6-svg-dev libqt6sql6-sqlite
  xvfb xauth sqlite3 libsqlite3-dev
  r-base-core r-cran-dbi r-cran-rsqlite r-cran-desolve r-cran-minpack.lm
  r-cran-metrics r-cran-ggplot2 r-cran-testthat
  pkg-config libeigen3-dev libcminpack-dev
  clang libclang-rt-14-dev
  poppler-utils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
# R's recommended packages are large and not used by TARNO's scripts.
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
