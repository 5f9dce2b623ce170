#!/usr/bin/env bash
# Builds the optimised native tree and runs every benchmark program.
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
