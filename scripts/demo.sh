#!/usr/bin/env bash
# Installs what is missing, builds the x64 deliverables and runs the package
# end to end under Wine in a fresh prefix, printing what it does.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD

bash scripts/setup.sh
root=${VX_BUILD:-$top/build}
tree=$root/win64
mkdir -p "$root"
echo "=== building the x64 tree"
cmake --preset win64 -B "$tree" >"$tree.configure.log" 2>&1 || { cat "$tree.configure.log"; exit 1; }
cmake --build "$tree" -j "$(nproc)" --target settings_demo voice_demo farfield_demo >"$tree.demo-build.log" 2>&1 || { tail -n 40 "$tree.demo-build.log"; exit 1; }

prefix=$root/demo/wineprefix
echo "=== making a fresh Wine prefix (a few minutes)"
rm -rf "$prefix" "$prefix.lock"
cmake/wine-run.sh "$prefix" --init
trap 'WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true' EXIT
wine() { cmake/wine-run.sh "$prefix" "$@"; }

echo "=== settings: records written directly, then changes through the settings service"
rc=0
wine "$tree/hosts/settings_demo/settings_demo.exe" || rc=$?

echo "=== the stored records as Wine's own reg query shows them"
wine reg query 'HKLM\Software\Zintor\VXAPO' | tr -d '\r'
[ $rc -eq 0 ] || echo "=== the settings demo failed (exit code $rc)"

echo "=== voice engine: generated scenes through Stillvox, Wavecalm and the beam formers"
audio=$root/demo/audio
mkdir -p "$audio"
voice_rc=0
wine "$tree/hosts/voice_demo/voice_demo.exe" "$audio" || voice_rc=$?
[ $voice_rc -eq 0 ] || echo "=== the voice demo failed (exit code $voice_rc)"
[ $rc -ne 0 ] || rc=$voice_rc

echo "=== far-field effect: a quiet, distant talker through boost, compressor, gain and limiter"
farfield=$root/demo/farfield
mkdir -p "$farfield"
farfield_rc=0
wine "$tree/hosts/farfield_demo/farfield_demo.exe" "$farfield" || farfield_rc=$?
[ $farfield_rc -eq 0 ] || echo "=== the far-field demo failed (exit code $farfield_rc)"
[ $rc -ne 0 ] || rc=$farfield_rc
exit $rc
