#!/usr/bin/env bash
# Builds what the sanitizer guard runs (scripts/test-sanitized.sh): the process tests and
# the programs they start, with AddressSanitizer, LeakSanitizer and UBSan, into build-asan/
# (or $MORVANTEL_ASAN_BUILD_DIR).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup-deps.sh"
# The test executable brings the programs it starts (the program, winsim, the sample host
# and payload, the test listener) with it.
MORVANTEL_BUILD_DIR=${MORVANTEL_ASAN_BUILD_DIR:-$root/build-asan} \
  "$root/scripts/build.sh" --sanitize=address --target=e2e_tests
