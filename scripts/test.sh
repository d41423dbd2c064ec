#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${MORVANTEL_BUILD_DIR:-$root/build}
"$root/scripts/setup-deps.sh"
"$root/scripts/build.sh"
cd "$build_dir"
jobs=${MORVANTEL_JOBS:-$(nproc)}
# The process tests (label e2e_tests) spend nearly all their time waiting: for hosts to come
# up and stay up, for killed runs, for peers. They run four to a core, side by side; the
# other tests keep the machine's cores busy on their own, one to a core. Both runs always
# run, and the suite fails when either does.
status=0
ctest --output-on-failure -j "$jobs" --timeout 300 -LE '^e2e_tests$' || status=$?
ctest --output-on-failure -j "$((jobs * 4))" --timeout 300 -L '^e2e_tests$' || status=$?
exit "$status"
