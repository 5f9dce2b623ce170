#!/usr/bin/env bash
# Runs Windows system tests on a few cores that busy loops keep loaded, over
# and over, and tells for each test how many runs it passed and what figures
# it printed (ERLE, periods). A check to run by hand, not part of CI.
#   -c CORES   cores for the tests and the loops (default 0,1)
#   -l LOOPS   busy loops, spread over those cores (default 2)
#   -r RUNS    runs of the whole selection (default 20)
#   -j JOBS    tests at once (default 2)
#   -t TREE    a built Windows tree (default build/win64)
#   REGEX      the tests (default: the capture, render, call, access, page,
#              far-field and settings suites)
# The tree is built as scripts/test.sh builds it when it is not there. Each
# run's whole log is kept in TREE/stress/.
set -uo pipefail
cd "$(dirname "$0")/.."

cores=0,1
loops=2
runs=20
jobs=2
tree=build/win64
while getopts c:l:r:j:t: opt; do
  case $opt in
    c) cores=$OPTARG ;;
    l) loops=$OPTARG ;;
    r) runs=$OPTARG ;;
    j) jobs=$OPTARG ;;
    t) tree=$OPTARG ;;
    *) sed -n '2,14p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
regex=${1:-'^(Capture|Render|FarEnd|Access|Notification|PreVista|CapPage|RenPage|PageDll|FarField|DistVoxFx|RegNotify|Settings|PipeServer|ServiceProgram)'}

if [ ! -f "$tree/CTestTestfile.cmake" ]; then
  bash scripts/setup.sh || exit 1
  preset=$(basename "$tree")
  echo "stress: building $tree"
  { cmake --preset "$preset" -B "$tree" && cmake --build "$tree" -j "$(nproc)"; } >"$tree.build.log" 2>&1 ||
    { tail -n 40 "$tree.build.log"; exit 1; }
fi

prefix=$tree/wineprefix
rm -rf "$prefix" "$prefix.lock"
cmake/wine-run.sh "$prefix" --init >/dev/null || exit 1

IFS=, read -ra coreList <<<"$cores"
busy=()
stop() {
  [ ${#busy[@]} -eq 0 ] || kill "${busy[@]}" 2>/dev/null
  WINEPREFIX=$(realpath "$prefix") wineserver -k >/dev/null 2>&1 || true
}
trap stop EXIT
for ((i = 0; i < loops; i++)); do
  taskset -c "${coreList[i % ${#coreList[@]}]}" sh -c 'while :; do :; done' &
  busy+=($!)
done
echo "stress: $runs runs of '$regex' in $tree on cores $cores with $loops busy loops, $jobs at once"

logs=$tree/stress
rm -rf "$logs"
mkdir -p "$logs"
for ((run = 1; run <= runs; run++)); do
  log=$logs/run$(printf %03d "$run").log
  taskset -c "$cores" ctest --test-dir "$tree" -R "$regex" -j "$jobs" -V >"$log" 2>&1
  echo "stress: run $run: $(grep -E '^[0-9]+% tests passed' "$log" || echo 'no summary')"
done

# Each test's outcome per run, and the figures it printed: a verbose log
# prefixes a test's lines with its number. Tests that passed every run and
# printed no figure, and tests that skipped themselves, are only counted.
awk '
  FNR == 1 { delete figs }
  match($0, /Test +#[0-9]+: [^ ]+/) {
    s = substr($0, RSTART, RLENGTH); sub(/Test +#/, "", s)
    n = s; sub(/:.*/, "", n); t = s; sub(/^[0-9]+: /, "", t)
    if ($0 ~ /\*\*\*Skipped/) { skipped[t] = 1; next }
    total[t]++
    if ($0 ~ / Passed /) ok[t]++
    if (figs[n] != "") fig[t] = fig[t] (fig[t] != "" ? "; " : "") substr(figs[n], 2)
    delete figs[n]
    next
  }
  match($0, /^[0-9]+: .*(ERLE|in period) /) {
    n = $0; sub(/:.*/, "", n); f = $0; sub(/^[0-9]+: /, "", f); figs[n] = figs[n] " " f
  }
  END {
    for (t in total) {
      if (ok[t] == total[t] && fig[t] == "") { quiet++; continue }
      printf "%s: passed %d of %d%s\n", t, ok[t], total[t], fig[t] != "" ? " | " fig[t] : ""
    }
    if (quiet) printf "(%d more tests passed every run)\n", quiet
    for (t in skipped) if (!(t in total)) skips++
    if (skips) printf "(%d tests skipped themselves)\n", skips
  }' "$logs"/run*.log | sort
