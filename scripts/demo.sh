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
# What the demo runs, one line a step.
demo_targets=(
  settings_demo voice_demo
  capture_demo VXZLCapApo
  call_demo apo_render_dll
  hda_host
  farfield_demo distvoxfx vx_audio_engine
  vxzl_service sound_panel_host cap_page_dll ren_page_dll
  access_client
)
cmake --build "$tree" -j "$(nproc)" --target "${demo_targets[@]}" >"$tree.demo-build.log" 2>&1 || { tail -n 40 "$tree.demo-build.log"; exit 1; }
# The speaker page ships as an x86 DLL only. Where this host runs 32-bit
# programs itself, the demo shows that DLL through an x86 build of the sound
# panel; under emulation it shows the page's x64 test build.
x86_tree=$root/win32
if sh cmake/x86-emulated.sh; then
  x86_native=
else
  x86_native=1
  echo "=== building the x86 speaker page and sound panel"
  cmake --preset win32 -B "$x86_tree" >"$x86_tree.configure.log" 2>&1 || { cat "$x86_tree.configure.log"; exit 1; }
  cmake --build "$x86_tree" -j "$(nproc)" --target ren_page_dll sound_panel_host >"$x86_tree.demo-build.log" 2>&1 ||
    { tail -n 40 "$x86_tree.demo-build.log"; exit 1; }
fi

prefix=$root/demo/wineprefix
echo "=== making a fresh Wine prefix (a few minutes)"
rm -rf "$prefix" "$prefix.lock"
cmake/wine-run.sh "$prefix" --init
trap 'WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true' EXIT
wine() { cmake/wine-run.sh "$prefix" "$@"; }
# Wine maps the host's root as drive Z:.
winepath_of() { echo "Z:$(realpath "$1" | tr / '\\')"; }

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

echo "=== a call: the render and capture effects registered by regsvr32, one far end through both over the far-end pipe"
call_rc=0
call_dlls=("$(winepath_of "$tree/apo_capture2/VXZLCapApo64.dll")" "$(winepath_of "$tree/apo_render/VXZLRenApo64.dll")")
for dll in "${call_dlls[@]}"; do
  wine regsvr32 /s "$dll" || call_rc=$?
done
echo "  regsvr32 exited with $call_rc; starting the settings service: $(basename "$service") -install"
wine "$service" -install || true
mkdir -p "$root/demo/call"
wine "$tree/hosts/call_demo/call_demo.exe" "$(winepath_of "$root/demo/call")" 2> >(grep -v '^ALSA lib' >&2) || call_rc=$?
wine "$service" -remove >/dev/null 2>&1 || true
for dll in "${call_dlls[@]}"; do
  wine regsvr32 /s /u "$dll" || true
done
[ $call_rc -eq 0 ] || echo "=== the call demo failed (exit code $call_rc)"
[ $rc -ne 0 ] || rc=$call_rc

echo "=== access library: the client program queries, switches and watches the effects through the settings service"
access_rc=0
access_demo() {
  local client=$tree/hosts/access_client/access_client.exe service=$tree/settings_service/VXZLSvc64.exe
  local watch_log=$root/demo/access_watch.log
  wine "$service" -install | tr -d '\r'
  for _ in $(seq 1 100); do
    wine sc query VXZLFilters 2>/dev/null | grep -q RUNNING && break
    sleep 0.2
  done
  echo "--- access_client status"
  wine "$client" status | tr -d '\r' || return 1
  echo "--- access_client watch 8, while another process switches the effects"
  wine "$client" watch 8 >"$watch_log" 2>&1 &
  local watcher=$!
  sleep 2
  for change in "filter none" "stillvox on" "filter beam" "beam 30" "eq on" "beam 90"; do
    echo "--- access_client set $change"
    wine "$client" set $change 2>&1 | tr -d '\r' || echo "    (exit code $?)"
  done
  wait "$watcher" || return 1
  echo "--- the change reports the watching process received"
  tr -d '\r' <"$watch_log"
  echo "--- access_client status after the changes"
  wine "$client" status | tr -d '\r' || return 1
  wine "$service" -remove | tr -d '\r'
}
access_demo || access_rc=$?
[ $access_rc -eq 0 ] || echo "=== the access demo failed (exit code $access_rc)"
[ $rc -ne 0 ] || rc=$access_rc


echo "=== codec filter: a driver key written into the prefix's registry, the filter started on a simulated codec"
wine reg import "$(winepath_of scripts/hda_driver_key.reg)" 2>/dev/null
wine reg query 'HKLM\Software\Zintor\HdaHost\DriverKey\zt710x' | tr -d '\r'
hda_rc=0
wine "$tree/hosts/hda_host/hda_host.exe" || hda_rc=$?
[ $hda_rc -eq 0 ] || echo "=== the codec filter demo failed (exit code $hda_rc)"
[ $rc -ne 0 ] || rc=$hda_rc
echo "=== far-field effect: a quiet, distant talker through boost, compressor, gain and limiter"
farfield=$root/demo/farfield
mkdir -p "$farfield"
farfield_rc=0
wine "$tree/hosts/farfield_demo/farfield_demo.exe" "$farfield" || farfield_rc=$?
if [ $farfield_rc -eq 0 ]; then
  echo "=== far-field effect: DistVoxFx.dll registered by regsvr32 and run by the audio-engine host on the same talker"
  wine "$tree/hosts/audio_engine/vx_audio_engine.exe" --dll "$tree/farfield_apo/DistVoxFx.dll" \
    --clsid '{489E9436-01DF-42D4-A6A2-B4CF56C3CE2E}' --registered \
    --fx '{5A71B73C-BDFB-4842-A995-59F6026FF6D1},0=1' \
    --in "$farfield/farfield_input.wav" --out "$farfield/farfield_apo.wav" 2>&1 | grep -v '^ALSA' || farfield_rc=$?
  wine "$tree/hosts/farfield_demo/farfield_demo.exe" --compare "$farfield" || farfield_rc=$?
fi
[ $farfield_rc -eq 0 ] || echo "=== the far-field demo failed (exit code $farfield_rc)"
[ $rc -ne 0 ] || rc=$farfield_rc
echo "=== control-panel pages under an X server: a box ticked and a slider moved on each page"
screens=$root/demo/screens
mkdir -p "$screens"
wine "$tree/settings_service/VXZLSvc64.exe" -install | tr -d '\r'
pages_rc=0
show_page() {
  echo "--- the $1 page ($(basename "$3"), shown by ${2#"$root"/})"
  cmake/xvfb-run.sh cmake/wine-run.sh "$prefix" "$2" "$1" "$3" "$screens" | tr -d '\r' || pages_rc=$?
}
show_page mic "$tree/hosts/sound_panel/sound_panel.exe" "$tree/proppageext2/VXZLCapPage64.dll"
speaker_class='HKCR\CLSID\{062FB584-32B4-4c6a-A46B-2B45FDB3B148}'
if [ -n "$x86_native" ]; then
  speaker_dll=$x86_tree/proppageext_ren/VXZLRenPage.dll
  reg_rc=0
  wine 'C:\windows\syswow64\regsvr32.exe' /s "$(winepath_of "$speaker_dll")" || reg_rc=$?
  echo "  the 32-bit regsvr32 on VXZLRenPage.dll exited with $reg_rc; the class in the 32-bit view as reg query shows it:"
  wine reg query "$speaker_class\InprocServer32" /reg:32 | tr -d '\r' | sed 's/^/  /' || reg_rc=$?
  [ $reg_rc -eq 0 ] || pages_rc=$reg_rc
  show_page speaker "$x86_tree/hosts/sound_panel/sound_panel.exe" "$speaker_dll"
  wine 'C:\windows\syswow64\regsvr32.exe' /s /u "$(winepath_of "$speaker_dll")" || true
else
  echo "  This host runs 32-bit programs only under emulation (see cmake/x86-emulated.sh), where a program"
  echo "  start costs minutes and Wine's pipes fail at random: the speaker page's own x86 VXZLRenPage.dll"
  echo "  is not shown here; the x64 test build of the same page is shown instead."
  show_page speaker "$tree/hosts/sound_panel/sound_panel.exe" "$tree/proppageext_ren/VXZLRenPageTest64.dll"
fi
wine "$tree/settings_service/VXZLSvc64.exe" -remove | tr -d '\r'
echo "=== screenshots in $screens:"
ls "$screens"
[ $pages_rc -eq 0 ] || echo "=== the page demo failed (exit code $pages_rc)"
[ $rc -ne 0 ] || rc=$pages_rc
exit $rc
