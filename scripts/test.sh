#!/usr/bin/env bash
# Installs what is missing, builds every tree and runs every test: the native
# tree under ASan/UBSan, the threaded tests under TSan, and the x64 and x86
# trees under Wine. Ends with one line "N passed, N failed".
#   VX_TREES  trees to build and test (default: all)
#   VX_BUILD  build root (default: build/)
#   VX_JOBS   parallel build and test jobs (default: the number of cores)
set -uo pipefail
cd "$(dirname "$0")/.."
top=$PWD

bash scripts/setup.sh || exit 1

trees=${VX_TREES:-"native native-tsan win64 win32 bench"}
root=${VX_BUILD:-$top/build}
jobs=${VX_JOBS:-$(nproc)}
passed=0
failed=0
broken=()

run_tree() {
  local t=$1 dir=$root/$1
  echo "=== $t: configure and build"
  cmake --preset "$t" -B "$dir" >"$dir.configure.log" 2>&1 || { mkdir -p "$root"; cat "$dir.configure.log"; return 1; }
  cmake --build "$dir" -j "$jobs" >"$dir.build.log" 2>&1 || { tail -n 60 "$dir.build.log"; return 1; }
  [ "$t" = bench ] && return 0

  local prefix=$dir/wineprefix
  case $t in win*) wait_prefix "$t" || { cat "$root/$t.prefix.log"; echo "$t: no Wine prefix"; return 1; } ;; esac
  echo "=== $t: test"
  local noTests=error
  [ "$t" = native-tsan ] && noTests=ignore
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --no-tests=$noTests 2>&1 | tee "$dir.test.log"
  local rc=${PIPESTATUS[0]}
  case $t in win*) WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true ;; esac

  local line total bad
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$dir.test.log" | tail -n 1)
  if [ -n "$line" ]; then
    total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
    bad=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$line")
    passed=$((passed + total - bad))
    failed=$((failed + bad))
  fi
  return "$rc"
}

# A fresh prefix per Windows tree and run, made while the trees build: its
# 32-bit half takes minutes where 32-bit code runs under emulation.
declare -A prefix_job
start_prefix() {
  local prefix=$root/$1/wineprefix
  mkdir -p "$root/$1"
  rm -rf "$prefix" "$prefix.lock"
  cmake/wine-run.sh "$prefix" --init >"$root/$1.prefix.log" 2>&1 &
  prefix_job[$1]=$!
}
wait_prefix() { wait "${prefix_job[$1]}"; }

mkdir -p "$root"
for t in $trees; do
  case $t in win*) start_prefix "$t" ;; esac
done
for t in $trees; do
  before=$failed
  if ! run_tree "$t"; then
    broken+=("$t")
    # A tree that stopped before it reported a failed test (its build, its
    # prefix, or ctest's discovery of its tests) still counts as a failure.
    [ "$failed" -gt "$before" ] || failed=$((failed + 1))
  fi
done

[ ${#broken[@]} -eq 0 ] || echo "trees with failures: ${broken[*]}"
echo "${passed} passed, ${failed} failed"
[ ${#broken[@]} -eq 0 ] && [ "$failed" -eq 0 ]
