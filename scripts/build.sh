#!/usr/bin/env bash
# Configures and builds everything into build/ (or $MORVANTEL_BUILD_DIR).
#   scripts/build.sh [--sanitize=address|thread] [--target=NAME ...] [cmake options...]
# --sanitize=address builds with AddressSanitizer, LeakSanitizer and
# UndefinedBehaviorSanitizer into build-asan/, --sanitize=thread with ThreadSanitizer into
# build-tsan/ (each its own folder, so the plain build stays as it is). --target builds only
# that target and what it needs (repeatable); without it, everything is built. Before a
# build of many steps it says how long that takes when the compiler cache has none of them.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
sanitize=
cmake_args=()
targets=()
for argument in "$@"; do
  case $argument in
    --sanitize=address) sanitize=address ;;
    --sanitize=thread) sanitize=thread ;;
    --sanitize=*)
      echo "scripts/build.sh: --sanitize is address or thread" >&2
      exit 2 ;;
    --target=?*) targets+=("${argument#--target=}") ;;
    *) cmake_args+=("$argument") ;;
  esac
done
case $sanitize in
  address) default_dir=$root/build-asan ;;
  thread) default_dir=$root/build-tsan ;;
  *) default_dir=$root/build ;;
esac
build_dir=${MORVANTEL_BUILD_DIR:-$default_dir}
[ -n "$sanitize" ] && cmake_args+=("-DMORVANTEL_SANITIZE=$sanitize" -DMORVANTEL_BENCH=OFF)
jobs=${MORVANTEL_JOBS:-$(nproc)}
if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S "$root" -B "$build_dir" -G Ninja "${cmake_args[@]}" >/dev/null
elif [ ${#cmake_args[@]} -gt 0 ]; then
  cmake -S "$root" -B "$build_dir" "${cmake_args[@]}" >/dev/null
fi
target_args=()
[ ${#targets[@]} -gt 0 ] && target_args=(--target "${targets[@]}")
"$root/scripts/build-estimate.sh" "$build_dir" "$jobs" "${targets[@]}"
cmake --build "$build_dir" -j "$jobs" "${target_args[@]}"
