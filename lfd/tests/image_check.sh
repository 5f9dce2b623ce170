#!/usr/bin/env bash
# Checks that a built image is a kernel driver as the system loads one: native
# subsystem, entry point at DriverEntry, imports from ntoskrnl.exe and HAL.dll
# only, and no static constructor (nothing would run it).
# Usage: image_check.sh <objdump> <nm> <image.sys>
set -u
objdump=$1 nm=$2 image=$3
failed=0
fail() { echo "FAILED: $*"; failed=1; }

headers=$("$objdump" -p "$image") || { echo "FAILED: $image unreadable"; exit 1; }
grep -Eq '^Subsystem[[:space:]]+00000001' <<<"$headers" || fail "subsystem is not native"

dlls=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | sort -u)
grep -qx 'ntoskrnl.exe' <<<"$dlls" || fail "no imports from ntoskrnl.exe"
others=$(grep -vix -e 'ntoskrnl.exe' -e 'hal.dll' <<<"$dlls")
[ -z "$others" ] || fail "imports from $(tr '\n' ' ' <<<"$others")"

symbols=$("$nm" "$image")
entry=$("$objdump" -f "$image" | sed -n 's/^start address 0x0*//p')
driver_entry=$(awk '$3 == "DriverEntry" { sub(/^0+/, "", $1); print $1 }' <<<"$symbols")
[ -n "$entry" ] && [ "$entry" = "$driver_entry" ] || fail "entry point $entry is not DriverEntry ($driver_entry)"

constructors=$(grep -E '_GLOBAL__sub_I_|_GLOBAL__I_' <<<"$symbols")
[ -z "$constructors" ] || fail "static constructors: $constructors"

echo "imports from: $(tr '\n' ' ' <<<"$dlls")"
exit $failed
