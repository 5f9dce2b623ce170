#!/usr/bin/env bash
# Runs the x86 suite where 32-bit code runs under user-mode emulation. The
# emulator can leave a finished program hanging at exit, or crash before a
# test starts: judge the run by GoogleTest's report, end a program that has
# written it and will not exit, and start once more a run that wrote none.
# Usage: x86-suite-run.sh <prefix-dir> <suite.exe> <report.xml>
set -u
prefix=$1 exe=$2 report=$3
here=$(dirname "$0")

run_once() {
  rm -f "$report"
  "$here/wine-run.sh" "$prefix" "$exe" --gtest_output=xml:"$report" &
  local pid=$! waited=0
  while kill -0 "$pid" 2>/dev/null; do
    if grep -qs '</testsuites>' "$report"; then
      while kill -0 "$pid" 2>/dev/null && [ $waited -lt 120 ]; do
        sleep 1
        waited=$((waited + 1))
      done
      if kill -0 "$pid" 2>/dev/null; then
        echo "x86 suite: report written but the program did not exit; ending it"
        WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1
      fi
      break
    fi
    sleep 2
  done
  wait "$pid"
}

judge() {
  local head
  head=$(grep -m 1 '<testsuites ' "$report")
  grep -q ' failures="0"' <<<"$head" && grep -q ' errors="0"' <<<"$head"
}

for attempt in 1 2; do
  run_once
  if grep -qs '</testsuites>' "$report"; then
    judge
    exit $?
  fi
  echo "x86 suite: no report from attempt $attempt"
done
exit 1
