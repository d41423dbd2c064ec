#!/usr/bin/env bash
# Builds the Windows programs and their test programs (scripts/build-windows.sh) and runs,
# under Wine in a fresh prefix of its own made by scripts/windows-prefix.sh, the suites of
# common/, core/ and the front end (what only the simulated machine can show left out or
# skipped by name: tests/windows/left-out-sources.txt, skipped-cases.txt) and the platform's
# Windows cases, then the process tests of the Windows program (tests/windows/*.sh: the
# offline install, the console's stop, the road with services).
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

# A process test: run bounded, its output shown, its last line ("N passed, N failed") counted;
# one that ends without that line counts as one failure.
process_test() {  # process_test NAME SECONDS SCRIPT ARGS...
  local name=$1 limit=$2 output status=0 started=$SECONDS
  echo "test-windows: $name"
  output=$(mktemp)
  bounded "$limit" bash "${@:3}" | tee "$output" || status=$?
  if ended "$status"; then
    echo "test-windows: $name did not end within $limit s: ended"
  fi
  echo "test-windows: $name took $((SECONDS - started)) s"
  [ "$status" -eq 0 ] || status=1
  local counts
  counts=$(sed -n 's/^\([0-9]*\) passed, \([0-9]*\) failed$/\1 \2/p' "$output" | tail -1)
  rm -f "$output"
  if [ -n "$counts" ]; then
    passed=$((passed + ${counts% *}))
    failed=$((failed + ${counts#* }))
  else
    failed=$((failed + 1))
  fi
  return "$status"
}

limit=${MORVANTEL_WINDOWS_PROCESS_TIMEOUT:-600}
process_test "the process test" "$limit" \
  "$root/tests/windows/offline_install_process_test.sh" "$build_dir" "$prefix" || status=1
process_test "the console's stop" "$limit" \
  "$root/tests/windows/console_stop_process_test.sh" "$build_dir" "$prefix" || status=1
# The road with services: a fresh test server per case of its own.
process_test "the road with services" "${MORVANTEL_WINDOWS_SERVICES_TIMEOUT:-1800}" \
  "$root/tests/windows/services_process_test.sh" "$build_dir" || status=1
echo "$passed passed, $failed failed"
exit "$status"
