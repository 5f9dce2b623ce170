#!/usr/bin/env bash
# Checks that named functions and objects of a PE image lie in the real-time
# sections, and that those sections carry the right flags.
#   rt-sections-check.sh OBJDUMP NM IMAGE SECTION=NAME...
# NAME is the demangled, qualified name without its parameter list
# ("CDynLimit::Process", "kCompressParams"); every symbol of that name, its
# clones and its thunks included, must lie inside SECTION, and at least one must.
set -euo pipefail
objdump=$1 nm=$2 image=$3
shift 3

headers=$("$objdump" -h "$image")
echo "$headers"

# "NAME VMA SIZE FLAGS" for each section, addresses in hex without 0x.
sections=$(awk '
  $1 ~ /^[0-9]+$/ && NF >= 6 { name = $2; size = $3; vma = $4; getline; print name, vma, size, $0 }
' <<<"$headers")

# x86 images prefix every symbol with an underscore and stdcall ones end in @N.
strip=0
grep -q 'file format pei-i386' <<<"$headers" && strip=1
symbols=$("$nm" --defined-only "$image" |
  awk -v strip="$strip" 'NF >= 3 { n = $3; if (strip) { sub(/^_/, "", n); sub(/@[0-9]+$/, "", n) } print $1, $2, n }' |
  c++filt --no-strip-underscore)

fail=0
check_flags() {
  local section=$1 flags
  flags=$(awk -v s="$section" '$1 == s { $1 = $2 = $3 = ""; print }' <<<"$sections")
  if [ -z "$flags" ]; then
    echo "FAIL: no section $section"; fail=1; return
  fi
  case $section in
    RT_CODE) [[ $flags == *CODE* && $flags == *READONLY* ]] || { echo "FAIL: $section is not read-only code:$flags"; fail=1; } ;;
    RT_CONST) [[ $flags == *READONLY* && $flags != *CODE* ]] || { echo "FAIL: $section is not read-only data:$flags"; fail=1; } ;;
    RT_DATA) [[ $flags == *DATA* && $flags != *CODE* ]] || { echo "FAIL: $section is not data:$flags"; fail=1; } ;;
  esac
}

checked=" "
for want in "$@"; do
  section=${want%%=*}
  name=${want#*=}
  if [[ $checked != *" $section "* ]]; then
    check_flags "$section"
    checked+="$section "
  fi
  read -r vma size < <(awk -v s="$section" '$1 == s { print $2, $3 } END { print 0, 0 }' <<<"$sections")
  found=0
  bad=0
  while read -r addr type sym; do
    # Code names code; the local statics of a function are its data, not it.
    is_code=0 in_code=0
    [[ $type == [Tt] ]] && is_code=1
    [ "$section" = RT_CODE ] && in_code=1
    [ "$is_code" = "$in_code" ] || continue
    sym=${sym#non-virtual thunk to }
    sym=${sym#virtual thunk to }
    [[ $sym == "$name" || $sym == "$name("* ]] || continue
    found=1
    if ((16#$addr < 16#$vma || 16#$addr >= 16#$vma + 16#$size)); then
      echo "FAIL: $sym at $addr lies outside $section"
      bad=1
    fi
  done <<<"$symbols"
  if [ "$found" = 0 ]; then
    echo "FAIL: no symbol $name in $image"
    fail=1
  elif [ "$bad" = 1 ]; then
    fail=1
  else
    echo "ok: $name in $section"
  fi
done
exit "$fail"
