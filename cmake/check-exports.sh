#!/usr/bin/env bash
# Checks that each DLL exports exactly the names its module definition lists,
# undecorated: no stdcall "@N" and no leading underscore.
# Usage: check-exports.sh <objdump> <dll> <file.def> [<dll> <file.def> ...]
set -u
objdump=$1
shift
bad=0

# The export table's names, one a line, sorted.
exported() {
  "$objdump" -p "$1" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/s/^\s*\[ *[0-9]*\] \(.*\)$/\1/p' | sort
}

# The names after EXPORTS, without their "@N", sorted.
listed() {
  sed -e 's/;.*//' "$1" | tr -d '\r' | awk '
    toupper($1) == "EXPORTS" { on = 1; next }
    toupper($1) ~ /^(LIBRARY|NAME|SECTIONS|HEAPSIZE|STACKSIZE|VERSION)$/ { on = 0 }
    on && NF { name = $1; sub(/=.*/, "", name); sub(/@[0-9]+$/, "", name); print name }' | sort
}

while [ $# -ge 2 ]; do
  dll=$1 def=$2
  shift 2
  if [ ! -f "$dll" ]; then
    echo "FAIL $dll: not built"
    bad=1
    continue
  fi
  names=$(exported "$dll")
  if [ -z "$names" ]; then
    echo "FAIL $(basename "$dll"): no export table"
    bad=1
    continue
  fi
  decorated=$(grep -E '@|^_' <<<"$names")
  if [ -n "$decorated" ]; then
    echo "FAIL $(basename "$dll"): decorated exports:" $decorated
    bad=1
  fi
  if ! diff=$(diff <(listed "$def") <(echo "$names")); then
    echo "FAIL $(basename "$dll") against $(basename "$def") (< listed only, > exported only):"
    echo "$diff"
    bad=1
    continue
  fi
  echo "ok   $(basename "$dll"): $(wc -l <<<"$names") exports as $(basename "$def") lists them"
done
exit $bad
