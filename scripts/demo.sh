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
cmake --build "$tree" -j "$(nproc)" --target settings_demo voice_demo capture_demo VXZLCapApo >"$tree.demo-build.log" 2>&1 || { tail -n 40 "$tree.demo-build.log"; exit 1; }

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

echo "=== capture effect: registered by regsvr32, streamed through the audio-engine host"
capture_dll="Z:$(echo "$tree/apo_capture2/VXZLCapApo64.dll" | tr / '\\')"
capture_clsid='HKCR\CLSID\{9703DDCA-C3E4-45c9-93E6-6D6BB961E93E}'
capture_rc=0
wine regsvr32 /s "$capture_dll" || capture_rc=$?
echo "  regsvr32 exited with $capture_rc; the class and the audio engine's entry as reg query shows them:"
wine reg query "$capture_clsid" /s | tr -d '\r' | sed 's/^/  /'
wine reg query 'HKLM\SOFTWARE\Classes\AudioEngine\AudioProcessingObjects\{9703DDCA-C3E4-45C9-93E6-6D6BB961E93E}' | tr -d '\r' | sed 's/^/  /'
service="$tree/hosts/settings_demo/VXZLSvc64.exe"
echo "  starting the settings service: $(basename "$service") -install"
wine "$service" -install || true
mkdir -p "$root/demo/capture"
capture_out="Z:$(echo "$root/demo/capture" | tr / '\\')"
# The device enumerator's sound driver finds no card here and says so.
wine "$tree/hosts/capture_demo/capture_demo.exe" "$capture_out" 2> >(grep -v '^ALSA lib' >&2) || capture_rc=$?
wine "$service" -remove >/dev/null 2>&1 || true
wine regsvr32 /s /u "$capture_dll" || true
if wine reg query "$capture_clsid" >/dev/null 2>&1; then
  echo "  after regsvr32 /u the class key is still there"
  capture_rc=1
else
  echo "  after regsvr32 /u reg query finds the class key no more"
fi
[ $capture_rc -eq 0 ] || echo "=== the capture demo failed (exit code $capture_rc)"
[ $rc -ne 0 ] || rc=$capture_rc
exit $rc
