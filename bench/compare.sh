#!/usr/bin/env bash
# Runs the file-heavy benchmarks of this tree and of another commit side by side, alternated,
# and prints each side's median and their ratio (this / other):
#   - the offline install with --skip-services of the many-small-files payload (3,000 files
#     in 30 packages), each side's own program on a fresh simulated machine of its own winsim
#     (build/bench/offline_install_bench --against);
#   - the uninstaller's file step of a 10,000-file instance, BM_InstanceUninstaller of each
#     side's build/bench/uninstall_bench, with rm -rf of the same tree beside it, and the same
#     step on the machine's file rules (BM_InstanceUninstallerOnMachineFiles);
#   - with --download, the verified download of 200 MiB against curl alone
#     (build/bench/download_bench).
#
#   bench/compare.sh [--runs N] [--payload many-files|large|both] [--download] OTHER
#
# OTHER is a commit (any revision git knows) or the build folder of another tree. A commit is
# checked out in a worktree of its own under $MORVANTEL_BENCH_TREES (default
# ${TMPDIR:-/tmp}/morvantel-bench-trees/<commit>) and its programs are built there once, with
# MORVANTEL_JOBS jobs (default 3), and kept for the next comparison. This tree's build folder
# is $MORVANTEL_BUILD_DIR (default build/); what it lacks is built first. N runs of each side
# (default 5), the two sides in turn first. Run it on a machine as quiet as can be had: the
# medians and the ratio are the figures to quote, and a ratio that moves between two calls
# says the machine was busy.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
this_build=${MORVANTEL_BUILD_DIR:-$root/build}
runs=5
payload=many-files
download=false
other=
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --payload) payload=$2; shift 2 ;;
    --download) download=true; shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    -*) echo "bench/compare.sh: unknown option $1" >&2; exit 2 ;;
    *) [ -z "$other" ] || { echo "bench/compare.sh: one OTHER only" >&2; exit 2; }; other=$1; shift ;;
  esac
done
[ -n "$other" ] || { echo "usage: bench/compare.sh [--runs N] [--payload NAME] [--download] OTHER" >&2; exit 2; }
targets=(morvantel-setup winsim sample-host uninstall_bench offline_install_bench)
$download && targets+=(download_bench)

# Builds the targets the build folder lacks, in the tree it belongs to.
build_missing() {
  local tree=$1 build=$2 target
  shift 2
  local missing=()
  for target in "$@"; do
    [ -e "$build/$target" ] || [ -e "$build/bench/$target" ] || missing+=("--target=$target")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  echo "building ${missing[*]} in $tree ..."
  (cd "$tree" && MORVANTEL_JOBS=${MORVANTEL_JOBS:-3} MORVANTEL_BUILD_DIR=$build \
    scripts/build.sh "${missing[@]}" >/dev/null)
}

# The build folder of the other side: as given, or made from the commit.
other_targets=(morvantel-setup winsim uninstall_bench)
$download && other_targets+=(download_bench)
if [ -x "$other/morvantel-setup" ]; then
  other_build=$(cd "$other" && pwd)
else
  commit=$(git -C "$root" rev-parse --verify --quiet "$other^{commit}") ||
    { echo "bench/compare.sh: $other is neither a build folder nor a commit" >&2; exit 2; }
  trees=${MORVANTEL_BENCH_TREES:-${TMPDIR:-/tmp}/morvantel-bench-trees}
  tree=$trees/$commit
  if [ ! -d "$tree" ]; then
    mkdir -p "$trees"
    git -C "$root" worktree add --quiet --detach "$tree" "$commit"
  fi
  other_build=$tree/build
  build_missing "$tree" "$other_build" "${other_targets[@]}"
fi
build_missing "$root" "$this_build" "${targets[@]}"
echo "this:  $(git -C "$root" rev-parse --short HEAD)$(git -C "$root" diff --quiet HEAD || echo ' (with changes)') in $this_build"
echo "other: $other_build"

# The median of the numbers on standard input.
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b == "" || b == 0) printf "n/a"; else printf "%.3f", a / b }'; }
# The sides in the order of run $1: each first in turn.
sides() { if [ $(($1 % 2)) -eq 1 ]; then echo "this other"; else echo "other this"; fi; }
build_of() { if [ "$1" = this ]; then echo "$this_build"; else echo "$other_build"; fi; }
work=$(mktemp -d "${TMPDIR:-/tmp}/morvantel-bench-compare-XXXXXX")
trap 'rm -rf "$work"' EXIT

echo
echo "== offline install, --skip-services, $payload payload"
"$this_build/bench/offline_install_bench" --payload "$payload" --no-ready-main \
  --against "$other_build" --runs "$runs" | grep -E '^(==|median|ratio)'

echo
echo "== uninstall, BM_InstanceUninstaller (10,000 files), beside rm -rf, and on the machine's file rules"
for run in $(seq "$runs"); do
  for side in $(sides "$run"); do
    "$(build_of "$side")/bench/uninstall_bench" \
      --benchmark_filter='BM_InstanceUninstaller/|BM_InstanceUninstallerOnMachineFiles|BM_RmRf' \
      2>/dev/null | awk -v side="$side" '
        /^BM_InstanceUninstaller\// { print side, "uninstaller", $2 }
        /^BM_InstanceUninstallerOnMachineFiles/ { print side, "machine", $2 }
        /^BM_RmRf/ { print side, "rm", $2 }' >>"$work/uninstall"
  done
done
for side in this other; do
  uninstaller=$(awk -v s="$side" '$1 == s && $2 == "uninstaller" { print $3 }' "$work/uninstall" | median)
  rm_rf=$(awk -v s="$side" '$1 == s && $2 == "rm" { print $3 }' "$work/uninstall" | median)
  on_machine=$(awk -v s="$side" '$1 == s && $2 == "machine" { print $3 }' "$work/uninstall" | median)
  echo "median $side: $uninstaller ms (rm -rf $rm_rf ms, ratio to it $(ratio "$uninstaller" "$rm_rf")); on the machine's file rules $on_machine ms"
  eval "uninstall_$side=$uninstaller"
  eval "on_machine_$side=$on_machine"
done
echo "ratio of the medians this / other: $(ratio "$uninstall_this" "$uninstall_other"); on the machine's file rules $(ratio "$on_machine_this" "$on_machine_other")"

if $download; then
  echo
  echo "== verified download of 200 MiB, best of 3 rounds per run, beside curl alone"
  for run in $(seq "$runs"); do
    for side in $(sides "$run"); do
      "$(build_of "$side")/bench/download_bench" 200 3 2>/dev/null | awk -v side="$side" '
        /^verified resumable download/ { print side, "download", $5 }
        /^time ratio downloader \/ curl alone/ { print side, "ratio", $NF }' >>"$work/download"
    done
  done
  for side in this other; do
    seconds=$(awk -v s="$side" '$1 == s && $2 == "download" { print $3 }' "$work/download" | median)
    to_curl=$(awk -v s="$side" '$1 == s && $2 == "ratio" { print $3 }' "$work/download" | median)
    echo "median $side: $seconds s (to curl alone $to_curl)"
    eval "download_$side=$seconds"
  done
  echo "ratio of the medians this / other: $(ratio "$download_this" "$download_other")"
fi
