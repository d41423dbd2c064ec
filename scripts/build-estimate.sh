#!/usr/bin/env bash
# Says how long the build of the given targets (all when none) takes in the build folder,
# from the compile steps ninja would run and what one step costs on the build machine (a
# clean build, no compiler cache hits). Quiet when little is left to build.
#   scripts/build-estimate.sh BUILD_DIR JOBS [TARGET ...]
set -euo pipefail
build_dir=$1
jobs=$2
shift 2
# CPU seconds of one compile step, measured in a clean build on two otherwise idle cores
# of the 8-core build machine (a loaded machine takes longer): a unity batch of test
# sources, a test source on its own (GoogleTest and the fixtures it includes, over the
# shared precompiled header), a unity batch of other sources and any other source.
test_batch_seconds=23
test_step_seconds=10
other_batch_seconds=8
other_step_seconds=6

# The objects the targets need that are not there yet (a dry run of ninja stops at the
# check of the source globs, so it cannot tell).
plan=$(cd "$build_dir" && ninja -t commands "$@" | sed -n 's/.* -o \([^ ]*\.o\) -c .*/\1/p' |
  while read -r object; do [ -e "$object" ] || echo "$object"; done)
count() { printf '%s\n' "$plan" | grep -c "$1" || true; }
all_steps=$(count .)
[ "$all_steps" -ge 20 ] || exit 0
test_steps=$(count '^tests/')
test_batches=$(count '^tests/.*/Unity/')
other_batches=$(($(count /Unity/) - test_batches))
test_alone=$((test_steps - test_batches))
other_alone=$((all_steps - test_steps - other_batches))
cores=$(nproc)
parallel=$((jobs < cores ? jobs : cores))
seconds=$(((test_batches * test_batch_seconds + test_alone * test_step_seconds +
  other_batches * other_batch_seconds + other_alone * other_step_seconds) / parallel))
minutes=$(((seconds + 59) / 60))
echo "Building $all_steps compile steps ($test_steps of them tests) with $parallel jobs: about" \
  "$minutes minutes when the compiler cache has none of them, far less when it has."
