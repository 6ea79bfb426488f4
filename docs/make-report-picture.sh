#!/usr/bin/env bash
# Takes the user guide's picture of the experiment report: fits a small experiment of three
# treatments with all seven models through tarno-cli (built-in engine, its default options),
# writes the report and renders its first treatment page as docs/report-page.png (pdftoppm from
# poppler-utils).
# Usage: docs/make-report-picture.sh [build folder]   (default: build-docs)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build-docs}"
cmake -S "$here" -B "$build" >/dev/null
cmake --build "$build" --target tarno-cli -j"$(nproc)"
cli="$build/tarno-cli"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cat > "$work/lab.csv" <<'CSV'
time_d;T1;T2;T3
0;0;0;0
1;9.1;5.2;12.5
2;16.4;9.8;20.1
3;22.3;13.5;25.7
5;27.2;18.9;31.0
7;33.7;23.0;35.2
10;38.9;27.4;38.8
14;42.8;31.6;41.5
21;46.9;36.2;44.0
28;49.4;39.1;45.6
35;51.3;41.0;46.7
42;52.9;42.3;47.5
CSV
db="$work/incubation 2024.sqlite"
"$cli" create "$db" >/dev/null
"$cli" import "$db" "$work/lab.csv" --locale C >/dev/null
"$cli" substrate add "$db" --name "wheat straw" --dm 91.5 --c-dm 45 --cn 80 --cp 400 \
  --locale C >/dev/null
names=("loam with wheat straw" "sand with wheat straw" "clay with wheat straw")
for i in 0 1 2; do
  "$cli" treatment add "$db" --column "T$((i + 1))" --substrate "wheat straw" --temp 20 \
    --clay $((10 + 15 * i)) --silt 40 --soc 1.3 --max-time 42 --long-name "${names[$i]}" \
    --experiment "incubation 2024" >/dev/null 2>&1
done
"$cli" fit "$db" >/dev/null 2>&1
"$cli" report "$db" --out "$work/report.pdf" >/dev/null 2>&1
pdftoppm -f 2 -l 2 -r 80 -png -singlefile "$work/report.pdf" "$here/docs/report-page"
echo "docs/report-page.png"
