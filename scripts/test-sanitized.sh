#!/usr/bin/env bash
# Builds the program and its process tests with AddressSanitizer, LeakSanitizer and
# UndefinedBehaviorSanitizer into build-asan/ (or $MORVANTEL_ASAN_BUILD_DIR) and runs the
# process tests there: every run of the program, from its entry to its exit, of an install,
# an uninstall and a retry-register, fails on a leak, a use after free or undefined
# behaviour. CI runs it after scripts/test.sh.
#   scripts/test-sanitized.sh [ctest options...]   # e.g. -R Uninstall to run fewer
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${MORVANTEL_ASAN_BUILD_DIR:-$root/build-asan}
"$root/scripts/build-sanitized.sh"
cd "$build_dir"
# Without options of the caller's, every process test runs but the few whose time goes to
# waiting (a host that never comes up, kills and reruns, disks that fill): they start the
# same program entry as the others do, the plain suite runs them, and on two cores they
# would take half the sanitizer run.
# A report ends its process with the sanitizers' own exit code (cmake/sanitizer_defaults.cpp),
# which no road of the program returns, so it fails the test that ran the process also
# where the test expects the program's failure code.
filter=()
[ $# -eq 0 ] && filter=(-E '^(FaultConvergenceProcessTest|FullDiskProcessTest)\.|^InstallFailureProcessTest\.AHostThatNeverComesUp|^Steps/SwapKillProcessTest\.')
# Two to a core: under the sanitizers every program a process test starts (the product, the
# simulated machine's tools, the hosts) is instrumented, so these tests are bound by CPU more
# than by waiting, and four to a core left a tool's 2 s query limit too short on a busy
# machine of eight cores.
ctest --output-on-failure -j "$((${MORVANTEL_JOBS:-$(nproc)} * 2))" --timeout 900 -L '^e2e_tests$' \
  "${filter[@]}" "$@"
