#!/usr/bin/env bash
# The pre-Vista prefix registers the test filter device for Wine's 64-bit
# device host, whichever tree's client starts it: its service key, read from
# the 64-bit side, carries no WOW64 mark and names an x64 image. Needs no
# 32-bit program, so it runs on every host.
# Usage: pre_vista_device_key.sh <objdump> <prefix-dir> <device.sys>
set -euo pipefail
objdump=$1
here=$(cd "$(dirname "$0")" && pwd)
key='HKLM\System\CurrentControlSet\Services\ArrixTestDevice'
values=$(bash "$here/pre_vista_prefix.sh" "$2" "$3" reg query "$key" | tr -d '\r') || {
  echo "no service key $key in the pre-Vista prefix"
  exit 1
}
printf '%s\n' "$values"
status=0
if grep -qE '^ +WOW64 +REG_' <<<"$values"; then
  echo "the service is marked WOW64: Wine would start it in the 32-bit device host"
  status=1
fi
image=$(sed -nE 's/^ *ImagePath +REG_[A-Z_]+ +//p' <<<"$values" | sed -E 's/^(\\\?\?\\)?[Zz]://; s/\\/\//g')
if [ -z "$image" ] || ! "$objdump" -f "$image" 2>/dev/null | grep -q 'architecture: i386:x86-64'; then
  echo "ImagePath does not name an x64 image: '$image'"
  status=1
fi
[ $status -eq 0 ] && echo "the device's service is registered for the 64-bit device host, image $image"
exit $status
