#!/usr/bin/env bash
# Runs a Windows program under Wine in the build tree's own WOW64 prefix.
# Usage: wine-run.sh <prefix-dir> <program.exe> [args...]
#        wine-run.sh <prefix-dir> --init     (only make the prefix)
# The prefix is made on first use (one maker at a time) and keeps a persistent
# wineserver, so each later program starts warm; scripts/test.sh makes it
# fresh before a run and ends that server afterwards.
set -eu
prefix=$1
shift
export WINEPREFIX=$prefix
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64

# Debian's /usr/bin/wine always starts the 32-bit loader, which on a host
# without 32-bit execution runs under emulation; 64-bit programs go straight
# to the 64-bit loader. Wine hands 32-bit programs over by itself.
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
server=$(dirname "$wine")/wineserver
[ -x "$server" ] || server=wineserver

if [ ! -f "$prefix/.vx-ready" ]; then
  mkdir -p "$(dirname "$prefix")"
  exec 9>"$prefix.lock"
  flock 9
  if [ ! -f "$prefix/.vx-ready" ]; then
    rm -rf "$prefix"
    "$wine" wineboot -i >/dev/null 2>&1
    # The boot goes on in the background, and a program that asks for the
    # service manager before it ends gets a second, confused one: let the
    # server end with the boot, then keep a fresh one.
    "$server" -w >/dev/null 2>&1 || true
    "$server" -p >/dev/null 2>&1 || true
    # The first program starts the system processes (service manager,
    # desktop, device hosts); start them here, away from any caller's output.
    "$wine" cmd /c exit </dev/null >/dev/null 2>&1 || true
    touch "$prefix/.vx-ready"
  fi
  exec 9>&-
fi
[ "${1:-}" = --init ] && exit 0
exec "$wine" "$@"
