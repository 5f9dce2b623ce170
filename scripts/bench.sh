#!/usr/bin/env bash
# Builds the optimised native tree and runs every benchmark program, then the
# capture effect's, which goes through APOProcess: a Windows program of the
# win64 tree, run under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
root=${VX_BUILD:-$PWD/build}
cmake --preset bench -B "$root/bench" >/dev/null
cmake --build "$root/bench" -j "$(nproc)" >/dev/null
for b in "$root"/bench/bench/*_bench; do
  [ -x "$b" ] || continue
  echo "=== $(basename "$b")"
  "$b" --benchmark_min_time=0.2 "$@"
done

cmake --preset win64 -B "$root/win64" -DVX_BENCH=ON >/dev/null
cmake --build "$root/win64" -j "$(nproc)" --target capture_apo_bench >/dev/null
echo "=== capture_apo_bench (win64, under Wine)"
cmake/wine-run.sh "$root/win64/wineprefix" "$root/win64/bench/capture_apo_bench.exe"
