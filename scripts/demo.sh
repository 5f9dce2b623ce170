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
cmake --build "$tree" -j "$(nproc)" --target settings_demo voice_demo vxzl_service sound_panel_host cap_page_dll ren_page_dll >"$tree.demo-build.log" 2>&1 || { tail -n 40 "$tree.demo-build.log"; exit 1; }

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

echo "=== control-panel pages under an X server: a box ticked and a slider moved on each page"
screens=$root/demo/screens
mkdir -p "$screens"
wine "$tree/settings_service/VXZLSvc64.exe" -install | tr -d '\r'
pages_rc=0
for page in "mic proppageext2/VXZLCapPage64.dll" "speaker proppageext_ren/VXZLRenPageTest64.dll"; do
  set -- $page
  echo "--- the $1 page ($2)"
  cmake/xvfb-run.sh cmake/wine-run.sh "$prefix" "$tree/hosts/sound_panel/sound_panel.exe" "$1" "$tree/$2" "$screens" \
    | tr -d '\r' || pages_rc=$?
done
wine "$tree/settings_service/VXZLSvc64.exe" -remove | tr -d '\r'
echo "=== screenshots in $screens:"
ls "$screens"
[ $pages_rc -eq 0 ] || echo "=== the page demo failed (exit code $pages_rc)"
[ $rc -ne 0 ] || rc=$pages_rc
exit $rc
