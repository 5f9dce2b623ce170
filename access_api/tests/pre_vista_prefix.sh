#!/usr/bin/env bash
# Runs a test program in a fresh Wine prefix of its own whose Windows version
# is set to one before Vista, with a display driver that needs no X server
# (the program's windows receive broadcast messages).
# Usage: pre_vista_prefix.sh <prefix-dir> <program.exe> [args...]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
runner=$here/../../cmake/wine-run.sh
prefix=$1
shift
rm -rf "$prefix" "$prefix.lock"
"$runner" "$prefix" --init
trap 'WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true' EXIT
"$runner" "$prefix" reg add 'HKCU\Software\Wine' /v Version /d winxp64 /f >/dev/null
"$runner" "$prefix" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null
# The desktop started with the prefix keeps its display driver: start afresh.
WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
"$runner" "$prefix" "$@"
