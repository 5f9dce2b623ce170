#!/usr/bin/env bash
# Runs a Windows program under Wine in the build tree's own WOW64 prefix.
# Usage: wine-run.sh <prefix-dir> <program.exe> [args...]
#        wine-run.sh <prefix-dir> --init     (only make the prefix, saying so)
# The prefix is made on first use (one maker at a time) and keeps a persistent
# wineserver, so each later program starts warm; scripts/test.sh makes it
# fresh before a run and ends that server afterwards. What the making did is
# in <prefix-dir>.log.
set -eu
prefix=$(realpath -m "$1")
shift
export WINEPREFIX=$prefix
caller_debug=${WINEDEBUG:-}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64

# Debian's /usr/bin/wine always starts the 32-bit loader, which on a host
# without 32-bit execution runs under emulation; 64-bit programs go straight
# to the 64-bit loader. Wine hands 32-bit programs over by itself.
# Tests of this runner give a stand-in loader, since Wine fails no start on
# demand.
wine=${VX_WINE_LOADER:-/usr/lib/wine/wine64}
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
server=$(dirname "$wine")/wineserver
[ -x "$server" ] || server=wineserver
log=$prefix.log
[ "${1:-}" = --init ] && init=1 || init=

# step <what> <command...>: runs one making step, its output into the log.
step() {
  failed_step=$1
  shift
  echo "--- $failed_step" >>"$log"
  [ -z "$init" ] || echo "wine-run.sh: $failed_step"
  "$@" </dev/null >>"$log" 2>&1
}

# The desktop process takes the display of whichever program starts it, and
# every window of the prefix goes through the driver it loaded: started by a
# program without an X server (a console test), it has none, and windows
# fail for as long as any program keeps it alive. So the prefix starts its
# own desktop on an X server of its own and keeps both for as long as its
# wineserver runs.
keep_desktop() {
  local display=$1 fifo=$prefix/.vx-desktop-keeper
  mkfifo "$fifo"
  exec 3<>"$fifo"
  DISPLAY=:$display "$wine" explorer.exe /desktop &
  # A plain program that waits on the pipe is the desktop's user that stays.
  DISPLAY=:$display "$wine" cmd.exe /c pause <"$fifo" &
  "$server" -w || true
}

start_desktop() {
  local shown=$prefix.display
  rm -f "$shown"
  (
    exec </dev/null >>"$log" 2>&1 9>&-
    Xvfb -displayfd 4 -screen 0 1280x1024x24 -nolisten tcp 4>"$shown" &
    xserver=$!
    trap 'kill $xserver 2>/dev/null' EXIT
    for _ in $(seq 200); do
      [ -s "$shown" ] && break
      kill -0 $xserver 2>/dev/null || exit 1
      sleep 0.05
    done
    [ -s "$shown" ] || exit 1
    keep_desktop "$(head -n 1 "$shown")"
  ) &
  for _ in $(seq 200); do
    [ -s "$shown" ] && return 0
    sleep 0.05
  done
  return 1
}

# desktop_has_driver <display>: the desktop has loaded its display driver
# once the prefix's display key names it.
desktop_has_driver() {
  local keys
  for _ in $(seq 300); do
    keys=$(DISPLAY=$1 "$wine" reg query 'HKLM\System\CurrentControlSet\Control\Video' /s 2>/dev/null | tr -d '\r')
    grep -q 'DriverError' <<<"$keys" && { echo "$keys"; return 1; }
    grep -q 'GraphicsDriver' <<<"$keys" && { echo "$keys"; return 0; }
    sleep 0.1
  done
  return 1
}

make_prefix() {
  WINEPREFIX=$prefix "$server" -k >/dev/null 2>&1 || true
  rm -rf "$prefix" "$prefix.display"
  step "wineboot -i (making the prefix)" "$wine" wineboot -i || return 1
  # The boot goes on in the background, and a program that asks for the
  # service manager before it ends gets a second, confused one: let the
  # server end with the boot, then keep a fresh one.
  step "wineserver -w (the boot's end)" "$server" -w || return 1
  step "the prefix holds both halves" test -d "$prefix/drive_c/windows/syswow64" || return 1
  step "wineserver -p (a persistent server)" "$server" -p || return 1
  step "Xvfb for the desktop" start_desktop || return 1
  # Until the desktop runs, whatever the making starts must not start
  # another one without a display.
  local display=:$(head -n 1 "$prefix.display")
  step "the desktop's display driver" desktop_has_driver "$display" || return 1
  # The first program starts the system processes (service manager, device
  # hosts); start them here, away from any caller's output.
  step "cmd /c exit (the system processes)" env DISPLAY="$display" "$wine" cmd /c exit || return 1
}

if [ ! -f "$prefix/.vx-ready" ]; then
  mkdir -p "$(dirname "$prefix")"
  exec 9>"$prefix.lock"
  flock 9
  if [ ! -f "$prefix/.vx-ready" ]; then
    : >"$log"
    if ! make_prefix; then
      echo "wine-run.sh: making the prefix failed at: $failed_step; trying once more" >>"$log"
      if ! make_prefix; then
        WINEPREFIX=$prefix "$server" -k >/dev/null 2>&1 || true
        cat "$log" >&2
        echo "wine-run.sh: making the Wine prefix $prefix failed twice, at: $failed_step (log: $log)" >&2
        exit 1
      fi
    fi
    touch "$prefix/.vx-ready"
    [ "${1:-}" = --init ] &&
      echo "wine-run.sh: made the Wine prefix $prefix, its desktop on display :$(head -n 1 "$prefix.display") (log: $log)"
  fi
  exec 9>&-
fi
[ "${1:-}" = --init ] && exit 0

# Wine's error channel of each start goes to a side log, away from the
# program's own output, which test discovery parses; it is shown when a start
# fails before the program printed anything. A caller's own WINEDEBUG is
# shown as it comes.
[ -n "${caller_debug:-}" ] || export WINEDEBUG=-all,err+all
work=$(mktemp -d "${TMPDIR:-/tmp}/wine-run.XXXXXX")
trap 'rm -rf "$work"' EXIT

# split_stderr: Wine's own lines into the side log (and on to stderr where the
# caller asked for them or where the loader speaks); any other line is the
# program's, passed on, and marks that the program ran.
split_stderr() {
  awk -v errors="$work/errors" -v spoke="$work/spoke" -v echo="${caller_debug:-}" '
    /^([0-9a-f]+[:.])*(err|warn|fixme|trace):/ {
      print >>errors; fflush(errors)
      if (echo != "") { print >"/dev/stderr"; fflush("/dev/stderr") }
      next
    }
    /^wine( client error)?:/ { print >>errors; fflush(errors); print >"/dev/stderr"; fflush("/dev/stderr"); next }
    { print >"/dev/stderr"; fflush("/dev/stderr"); if (!said) { said = 1; printf "" >spoke; close(spoke) } }'
}

# start: one start of the program; its exit code in $rc, its output also in
# $work/out.
start() {
  rm -f "$work/spoke"
  : >"$work/errors"
  {
    { ended=0; "$wine" "$@" || ended=$?; echo $ended >"$work/rc"; } 2>&1 >&3 3>&- | split_stderr 3>&-
  } 3>&1 | tee "$work/out" || true
  rc=$(cat "$work/rc")
}

# A start that failed with no word from the program never reached it.
unreached() { [ "$rc" -ne 0 ] && [ ! -s "$work/out" ] && [ ! -e "$work/spoke" ]; }

say_errors() {
  echo "wine-run.sh: Wine's errors of that start (last 40 lines):" >&2
  if [ -s "$work/errors" ]; then tail -n 40 "$work/errors" | sed 's/^/    /' >&2; else echo "    (none)" >&2; fi
}

name=$(basename "$1")
start "$@"
# A GoogleTest program always prints before it ends: one that printed nothing
# and failed was lost in starting, and gets one more start.
if unreached && [[ " $* " == *" --gtest_"* ]]; then
  echo "wine-run.sh: $name ended with exit code $rc before printing anything; starting it once more" >&2
  say_errors
  start "$@"
fi
# A program that ends before its output is flushed (a failed start, a crash)
# would otherwise leave a test log with no word of how it ended.
if [ "$rc" -ne 0 ]; then
  echo "wine-run.sh: $name ended with exit code $rc" >&2
  ! unreached || say_errors
fi
exit "$rc"
