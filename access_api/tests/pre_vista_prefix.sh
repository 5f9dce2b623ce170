#!/usr/bin/env bash
# Runs a test program in a fresh Wine prefix of its own whose Windows version
# is set to one before Vista, with a display driver that needs no X server
# (the program's windows receive broadcast messages), and the test filter
# device registered as a kernel service.
# Usage: pre_vista_prefix.sh <prefix-dir> <device.sys> <program.exe> [args...]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
runner=$here/../../cmake/wine-run.sh
prefix=$1
device=$(realpath "$2")
shift 2
rm -rf "$prefix" "$prefix.lock"
"$runner" "$prefix" --init
trap 'WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true' EXIT
"$runner" "$prefix" reg add 'HKCU\Software\Wine' /v Version /d winxp64 /f >/dev/null
"$runner" "$prefix" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null
# Wine starts a service in the device host of the process that created it: a
# 32-bit creator marks it WOW64, and the 32-bit host cannot load the x64
# device. The runner's loader is 64-bit, so this sc is too.
"$runner" "$prefix" sc create ArrixTestDevice type= kernel start= demand binPath= "Z:${device//\//\\}" >/dev/null
# The desktop started with the prefix keeps its display driver: start afresh.
WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
"$runner" "$prefix" "$@"
