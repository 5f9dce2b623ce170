#!/usr/bin/env bash
# The runner's handling of a failed start, against a stand-in loader in a
# prefix marked ready: a start that failed before the program printed
# anything gets one more, a program that failed on its own is not started
# again, and Wine's error lines stay out of the program's output. Runs no
# Windows program, so it holds on every host.
set -u
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/prefix"
touch "$work/prefix/.vx-ready"

# The stand-in: each start counted; $behaviour says what start N does, as
# "silent" (a Wine error line, exit 1, nothing printed), "fail" (gtest's
# output of a failing case, exit 1), "usage" (a line on stderr, exit 2) or
# "list" (a listing and Wine's noise on stderr, exit 0).
cat >"$work/loader" <<'LOADER'
#!/usr/bin/env bash
n=$(($(cat "$STARTS" 2>/dev/null || echo 0) + 1))
echo $n >"$STARTS"
read -ra plan <<<"$BEHAVIOUR"
what=${plan[$((n - 1))]:-${plan[-1]}}
case $what in
silent) echo "0024:err:virtual:map_view_of_section out of address space" >&2; exit 1 ;;
fail) printf '[ RUN      ] Suite.Case\n[  FAILED  ] Suite.Case\n'; exit 1 ;;
usage) echo "usage: program [options]" >&2; exit 2 ;;
list) echo "0030:fixme:ntdll:NtQuerySystemInformation info_class 0x99" >&2; printf 'Suite.\n  Case\n' ;;
esac
LOADER
chmod +x "$work/loader"

failures=0
# check <name> <behaviour> <args> <rc> <starts> <stdout> <stderr must hold> <stderr must not hold>
check() {
  local name=$1 behaviour=$2 args=$3 want_rc=$4 want_starts=$5 want_out=$6 must=$7 mustnt=$8 rc=0
  rm -f "$work/starts"
  # shellcheck disable=SC2086
  STARTS=$work/starts BEHAVIOUR=$behaviour VX_WINE_LOADER=$work/loader \
    "$here/wine-run.sh" "$work/prefix" program.exe $args >"$work/out" 2>"$work/err" || rc=$?
  local starts out
  starts=$(cat "$work/starts")
  out=$(cat "$work/out")
  local bad=()
  [ "$rc" = "$want_rc" ] || bad+=("exit code $rc, not $want_rc")
  [ "$starts" = "$want_starts" ] || bad+=("$starts starts, not $want_starts")
  [ "$out" = "$want_out" ] || bad+=("stdout '$out', not '$want_out'")
  [ -z "$must" ] || grep -qF -- "$must" "$work/err" || bad+=("stderr lacks '$must'")
  [ -z "$mustnt" ] || ! grep -qF -- "$mustnt" "$work/err" || bad+=("stderr holds '$mustnt'")
  if [ ${#bad[@]} -eq 0 ]; then
    echo "ok: $name"
  else
    failures=$((failures + 1))
    echo "FAILED: $name: ${bad[*]}"
    sed 's/^/    stderr: /' "$work/err"
  fi
}

listing=$'Suite.\n  Case'
once_more="starting it once more"
check "a listing whose first start was lost is listed by the second" \
  "silent list" --gtest_list_tests 0 2 "$listing" "$once_more" ""
check "the lost start's Wine errors are shown" \
  "silent list" --gtest_list_tests 0 2 "$listing" "map_view_of_section out of address space" ""
check "a case run whose first start was lost runs once more" \
  "silent fail" --gtest_filter=Suite.Case 1 2 $'[ RUN      ] Suite.Case\n[  FAILED  ] Suite.Case' "$once_more" ""
check "a failing case is not started again" \
  "fail list" --gtest_filter=Suite.Case 1 1 $'[ RUN      ] Suite.Case\n[  FAILED  ] Suite.Case' "exit code 1" "$once_more"
check "a program that failed on stderr alone is not started again" \
  "usage list" --gtest_list_tests 2 1 "" "usage: program" "$once_more"
check "a start lost twice fails, with Wine's errors" \
  "silent" --gtest_list_tests 1 2 "" "map_view_of_section" ""
check "a program other than a test is started once" \
  "silent list" "/c exit" 1 1 "" "map_view_of_section" "$once_more"
check "Wine's noise of a good start stays out of the output" \
  "list" --gtest_list_tests 0 1 "$listing" "" "fixme:ntdll"

[ $failures -eq 0 ] && echo "every case of the runner's start handling held"
exit $((failures > 0))
