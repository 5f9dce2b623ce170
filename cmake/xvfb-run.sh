#!/usr/bin/env bash
# Runs a command with DISPLAY on an X server of its own: Xvfb picks a free
# display number itself, so runs beside other servers never collide.
# Usage: xvfb-run.sh <command> [args...]
set -u
out=$(mktemp)
Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp >"$out" 2>/dev/null &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null; rm -f "$out"' EXIT
for _ in $(seq 200); do
  [ -s "$out" ] && break
  kill -0 $server 2>/dev/null || { echo "xvfb-run.sh: Xvfb did not start" >&2; exit 1; }
  sleep 0.05
done
[ -s "$out" ] || { echo "xvfb-run.sh: Xvfb gave no display" >&2; exit 1; }
export DISPLAY=:$(head -n 1 "$out")
"$@"
