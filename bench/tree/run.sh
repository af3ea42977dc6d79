#!/usr/bin/env bash
# Native benchmark of the tree walks: CopyTree against cp -r and RemoveTree against rm -rf,
# in one run on the same trees, and the peak memory of a copy and removal for two tree sizes.
#
#   bash bench/tree/run.sh            # 7 repetitions of each measurement
#   REPS=9 bash bench/tree/run.sh
#   COLD=1 bash bench/tree/run.sh     # drop the page cache before every timed run (root only)
#
# Trees: 10,000 files of 1-4 KiB in 500 folders ("small"), and 20 files of 50 MiB ("large").
# They are made below $BENCH_DIR (default: a fresh folder in /tmp) and removed at the end.
#
# Page cache: before every timed run the source tree is read once (so both tools read from
# memory) and all dirty pages are written out with sync (so neither pays for the other's
# writes); the runs of the two tools alternate, and the order flips with every repetition.
# With COLD=1, the page cache is dropped instead, where /proc/sys/vm/drop_caches is writable.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
reps=${REPS:-7}
build=${BENCH_BUILD:-$root/build/bench-tree}
work=$(mktemp -d "${BENCH_DIR:-/tmp}/orvex-tree-bench-XXXXXX")
cleanup() { rm -rf "$work"; }
trap cleanup EXIT

echo "Building the benchmark (Release, no sanitizers) in $build ..."
cmake -S "$root/bench/tree" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" >/dev/null
bench=$build/tree_bench

now() { date +%s%N; }
# Seconds that a command takes, to the microsecond.
timed() {
  local t0 t1
  t0=$(now)
  "$@"
  t1=$(now)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f\n", (b - a) / 1e9 }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.6f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f\n", a / b }'; }

settle() {  # before a timed run; $1: the tree that the run reads, if any
  sync
  if [ "${COLD:-0}" = 1 ] && [ -w /proc/sys/vm/drop_caches ]; then
    echo 3 >/proc/sys/vm/drop_caches
  elif [ -n "${1:-}" ]; then
    find "$1" -type f -exec cat {} + >/dev/null
  fi
}

echo "Generating the trees in $work ..."
"$bench" generate "$work/small" 10000 500 1024 4096 1
"$bench" generate "$work/large" 20 1 $((50 << 20)) $((50 << 20)) 2
printf '  small: %s files, %s folders, %s\n' "$(find "$work/small" -type f | wc -l)" \
  "$(find "$work/small" -type d | wc -l)" "$(du -sh "$work/small" | cut -f1)"
printf '  large: %s files, %s\n' "$(find "$work/large" -type f | wc -l)" "$(du -sh "$work/large" | cut -f1)"

# One copy measurement: the target does not exist before the run, and is removed after it.
copy_ours() { "$bench" copy "$1" "$2"; }
copy_cp() { cp -r "$1" "$2"; }
measure_copy() {  # $1: tree, $2: tool; prints seconds
  local dst=$work/copy-target
  rm -rf "$dst"
  settle "$work/$1"
  timed "copy_$2" "$work/$1" "$dst"
  diff -rq "$work/$1" "$dst" >/dev/null || { echo "copy by $2 differs from its source" >&2; exit 1; }
  rm -rf "$dst"
}
# One removal measurement, on a fresh copy of the tree made before the run.
remove_ours() { "$bench" remove "$1"; }
remove_rm() { rm -rf "$1"; }
measure_remove() {
  local victim=$work/remove-target
  rm -rf "$victim"
  cp -r "$work/$1" "$victim"
  settle
  timed "remove_$2" "$victim"
  [ ! -e "$victim" ] || { echo "removal by $2 left $victim" >&2; exit 1; }
}

results=$work/results
: >"$results"
for tree in small large; do
  for rep in $(seq "$reps"); do
    if [ $((rep % 2)) = 1 ]; then order="ours cp"; else order="cp ours"; fi
    for tool in $order; do echo "copy $tree $tool $(measure_copy "$tree" "$tool")" >>"$results"; done
    if [ $((rep % 2)) = 1 ]; then order="ours rm"; else order="rm ours"; fi
    for tool in $order; do echo "remove $tree $tool $(measure_remove "$tree" "$tool")" >>"$results"; done
  done
done

med() { awk -v op="$1" -v t="$2" -v tool="$3" '$1 == op && $2 == t && $3 == tool { print $4 }' "$results" | median; }
echo
echo "Median of $reps runs, in seconds (page cache: $([ "${COLD:-0}" = 1 ] && echo dropped || echo warm source, synced)):"
printf '  %-36s %10s %10s %6s %6s\n' "" "tree walk" "tool" "ratio" "goal"
for tree in small large; do
  a=$(med copy "$tree" ours) b=$(med copy "$tree" cp)
  printf '  %-36s %10s %10s %6s %6s\n' "copy $tree: CopyTree / cp -r" "$a" "$b" "$(ratio "$a" "$b")" "0.90"
  a=$(med remove "$tree" ours) b=$(med remove "$tree" rm)
  printf '  %-36s %10s %10s %6s %6s\n' "remove $tree: RemoveTree / rm -rf" "$a" "$b" "$(ratio "$a" "$b")" "1.00"
done

echo
echo "Peak memory of CopyTree followed by RemoveTree (max RSS of the whole process):"
for n in 1000 10000; do
  "$bench" generate "$work/mem-$n" "$n" $((n / 20)) 1024 4096 3
  sync
  printf '  %6d files: %s KiB\n' "$n" "$("$bench" cycle "$work/mem-$n" "$work/mem-$n-copy" | sed 's/maxrss_kib=//')"
  rm -rf "$work/mem-$n" "$work/mem-$n-copy"
done
