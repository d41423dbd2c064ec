#!/usr/bin/env bash
# Runs the fuzz targets for a bounded time or a bounded number of inputs: not part of CI.
#   fuzz/run.sh [seconds] [target ...]        each target for that long (default 60 s)
#   fuzz/run.sh --runs N [target ...]          each target for N inputs
#   fuzz/run.sh --list                         the targets
# Without targets every target runs, one after the other. Builds with clang into
# build-fuzz/ (address and undefined-behaviour sanitizers, libFuzzer); the seed corpora are
# written afresh into build-fuzz/corpus/<target>/ by fuzz_seeds, and what a run finds
# stays there for the next. A crash, leak, time-out or memory blow-up stops the run and
# leaves its input as build-fuzz/artifacts/<target>/crash-* (or leak-, timeout-, oom-).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=$root/build-fuzz

# Longest input per target: what the reader meets in practice, and room for the nesting
# and repetition that stress it.
declare -A max_len=(
  [json_reader_fuzz]=4096
  [pe_version_reader_fuzz]=16384
  [zip_extract_fuzz]=16384
  [nuspec_identity_fuzz]=65536
  [http_head_fuzz]=4096
  [url_fuzz]=2048
  [record_binding_fuzz]=8192
  [framework_manifest_fuzz]=8192
  [retry_queue_fuzz]=8192
  [receipt_fuzz]=8192
  [socket_table_fuzz]=8192
)
# Longest one input may take, in seconds: 10, or more where an input does real file-system
# work (an archive unpacked into folders hundreds deep) and a loaded machine stretches it.
declare -A timeout=(
  [zip_extract_fuzz]=30
)
targets_all=$(printf '%s\n' "${!max_len[@]}" | sort)

seconds=60
runs=
targets=()
while [ $# -gt 0 ]; do
  case $1 in
    --list) echo "$targets_all"; exit 0 ;;
    --runs) runs=$2; shift 2 ;;
    [0-9]*) seconds=$1; shift ;;
    *)
      if [ -z "${max_len[$1]:-}" ]; then
        echo "fuzz/run.sh: no target '$1' (fuzz/run.sh --list)" >&2
        exit 2
      fi
      targets+=("$1"); shift ;;
  esac
done
[ ${#targets[@]} -eq 0 ] && mapfile -t targets <<<"$targets_all"

"$root/scripts/setup-deps.sh"
if [ ! -f "$build_dir/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build_dir" -G Ninja -DMORVANTEL_FUZZ=ON \
    -DMORVANTEL_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build_dir" -j "${MORVANTEL_JOBS:-3}" --target fuzz_seeds "${targets[@]}"
"$build_dir/fuzz/fuzz_seeds" "$build_dir/corpus"

for target in "${targets[@]}"; do
  artifacts=$build_dir/artifacts/$target/
  mkdir -p "$artifacts"
  bound=(-max_total_time="$seconds")
  [ -n "$runs" ] && bound=(-runs="$runs")
  echo "== $target"
  # Leaks are checked at the end of each input; 2 GB of memory, or more time than the
  # target's limit for one input, is a fault of the reader, never of the machine.
  "$build_dir/fuzz/$target" "${bound[@]}" -max_len="${max_len[$target]}" \
    -timeout="${timeout[$target]:-10}" \
    -rss_limit_mb=2048 -malloc_limit_mb=2048 -detect_leaks=1 -print_final_stats=1 \
    -artifact_prefix="$artifacts" "$build_dir/corpus/$target"
done
