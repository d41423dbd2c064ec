#!/usr/bin/env bash
# Builds the Windows programs and their test programs (scripts/build-windows.sh) and runs,
# under Wine in a fresh prefix of its own made by scripts/windows-prefix.sh, the suites of
# common/, core/ and the front end (what only the simulated machine can show left out or
# skipped by name: tests/windows/left-out-sources.txt, skipped-cases.txt), then the process
# test of the Windows program (tests/windows/offline_install_process_test.sh).
# Ends with the line "N passed, N failed" over the suites' cases and the process checks.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export MORVANTEL_WINDOWS_BUILD_DIR=${MORVANTEL_WINDOWS_BUILD_DIR:-$root/build-windows}
build_dir=$MORVANTEL_WINDOWS_BUILD_DIR
"$root/scripts/build-windows.sh"

prefix=$(mktemp -d /tmp/morvantel-wine.XXXXXX)
end_prefix() {
  WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
  rm -rf "$prefix"
}
trap end_prefix EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
"$root/scripts/windows-prefix.sh" "$prefix"
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

# A suite or the process test that hangs is ended, and fails, rather than holding the run
# (the limits are several times what each takes on two cores); what it left running in the
# prefix is ended with it, so that the next one starts alone.
bounded() {  # bounded SECONDS COMMAND...: runs COMMAND, ended after SECONDS; its exit code
  local status=0
  timeout --kill-after=30 "$1" "${@:2}" || status=$?
  if ended "$status"; then
    wineserver -k 2>/dev/null || true
  fi
  return "$status"
}
ended() { [ "$1" -eq 124 ] || [ "$1" -eq 137 ]; }  # the exit code of one that bounded ended

skipped=$(grep -v '^#' "$root/tests/windows/skipped-cases.txt" | grep -v '^[[:space:]]*$' |
          paste -sd: - || true)
filter=${skipped:+-$skipped}
passed=0
failed=0
status=0
log=$(mktemp)
trap 'end_prefix; rm -f "$log"' EXIT
for suite in common_tests core_tests frontend_tests platform_tests; do
  program=$build_dir/tests/$suite.exe
  echo "test-windows: $suite"
  suite_status=0
  suite_started=$SECONDS
  bounded "${MORVANTEL_WINDOWS_SUITE_TIMEOUT:-900}" wine "$program" \
    ${filter:+"--gtest_filter=$filter"} </dev/null >"$log" 2>&1 || suite_status=$?
  grep -E '^\[  (FAILED|PASSED|SKIPPED) |^\[==========\]' "$log" || tail -20 "$log"
  echo "test-windows: $suite took $((SECONDS - suite_started)) s"
  ran=$(sed -n 's/^\[==========\] \([0-9]*\) tests\? from .* ran\..*/\1/p' "$log" | tail -1)
  bad=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) tests\?, listed below:.*/\1/p' "$log" | tail -1)
  ran=${ran:-0}
  bad=${bad:-0}
  if ended "$suite_status"; then
    echo "test-windows: $suite did not end within ${MORVANTEL_WINDOWS_SUITE_TIMEOUT:-900} s: ended"
  fi
  if [ "$suite_status" -ne 0 ] && [ "$bad" -eq 0 ]; then
    echo "test-windows: $suite ended with exit code $suite_status"
    bad=1
  fi
  passed=$((passed + (ran > bad ? ran - bad : 0)))
  failed=$((failed + bad))
  [ "$suite_status" -eq 0 ] || status=1
done

echo "test-windows: the process test"
process_log=$(mktemp)
process_status=0
bounded "${MORVANTEL_WINDOWS_PROCESS_TIMEOUT:-600}" \
  bash "$root/tests/windows/offline_install_process_test.sh" "$build_dir" "$prefix" |
  tee "$process_log" || process_status=$?
if ended "$process_status"; then
  echo "test-windows: the process test did not end within ${MORVANTEL_WINDOWS_PROCESS_TIMEOUT:-600} s: ended"
fi
[ "$process_status" -eq 0 ] || status=1
process_passed=$(sed -n 's/^\([0-9]*\) passed, \([0-9]*\) failed$/\1/p' "$process_log" | tail -1)
process_failed=$(sed -n 's/^\([0-9]*\) passed, \([0-9]*\) failed$/\2/p' "$process_log" | tail -1)
rm -f "$process_log"
passed=$((passed + ${process_passed:-0}))
failed=$((failed + ${process_failed:-1}))
bash "$root/tests/windows/console_stop_process_test.sh" "$build_dir" "$prefix" | tee "$log" || status=1; read -r console_passed console_failed < <(sed -n 's/^\([0-9]*\) passed, \([0-9]*\) failed$/\1 \2/p' "$log" | tail -1; echo); passed=$((passed + ${console_passed:-0})); failed=$((failed + ${console_failed:-1}))
# The road with services, a fresh test server per case of its own; its last line counted.
{ services=$(bash "$root/tests/windows/services_process_test.sh" "$build_dir" |
    tee /dev/fd/3 | tail -1) || status=1; } 3>&1
[[ $services =~ ^([0-9]+)\ passed,\ ([0-9]+)\ failed$ ]] &&
  passed=$((passed + BASH_REMATCH[1])) failed=$((failed + BASH_REMATCH[2])) || failed=$((failed + 1))
echo "$passed passed, $failed failed"
exit "$status"
