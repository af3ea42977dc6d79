#!/usr/bin/env bash
# Launch mode under Wine against its floors: median wall times over interleaved runs of
#   launch       launcher.exe in a folder holding demo.qxb, whose type is associated with a
#                program that ends at once (the tests' recorder, which also proves that the
#                file was opened): find it, open it through the association, end;
#   floor        the same Win32 calls with nothing around them (bench/wine/launchfloor.cpp);
#   shellexec    ShellExecuteA alone on the same file;
#   empty        an empty Win32 GUI program;
# and the ratios of launch mode to each. Each run is timed by bench/wine/timer.cpp inside
# Wine, from CreateProcessA until the process has ended ("wall"), and until the associated
# program it started has ended too ("tree").
#   bench/launch.sh [ROUNDS]     (default 15)
set -euo pipefail
rounds=${1:-15}
# shellcheck source=common.sh
source "$(dirname "$0")/common.sh"

work=$(mktemp -d /tmp/orvex-bench-launch-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/data"
cp "$build/bin/recorder.exe" "$work/viewer.exe"
echo "demo data" >"$work/data/demo.qxb"
for p in launchfloor shellexec empty; do cp "$bench_bin/bench_$p.exe" "$work/data/$p.exe"; done
cp "$build/bin/launcher.exe" "$work/data/launcher.exe"

# .qxb opens with viewer.exe, which ends at once.
associate_qxb "$work/viewer.exe" ORVEX.BenchData

data=$(winpath "$work/data")
{
  echo "launch|\"$data\\launcher.exe\""
  echo "floor|\"$data\\launchfloor.exe\""
  echo "shellexec|\"$data\\shellexec.exe\" demo.qxb"
  echo "empty|\"$data\\empty.exe\""
} >"$work/variants"

export ORVEX_RECORD_FILE
ORVEX_RECORD_FILE=$(winpath "$work/opened.txt")
echo "Launch mode under Wine: $rounds interleaved rounds (after one warm-up round), times in seconds"
run_timer -n "$rounds" -warmup 1 -cwd "$data" "$(winpath "$work/variants")" | tee "$work/out" | awk -F'\t' '
  $1 == "run" && $9 != 0 { printf "warning: %s run %s ended with exit code %s\n", $2, $3, $9 }'
opened=$(grep -c '^cmd=' "$work/opened.txt" 2>/dev/null || true)
expected=$(((rounds + 1) * ($(wc -l <"$work/variants") - 1)))
if [ "${opened:-0}" != "$expected" ]; then
  echo "warning: the associated program was started ${opened:-0} times, not $expected: some runs did not open the file"
fi
echo
printf '%-10s %10s %10s   %s\n' variant wall tree "wall min..max"
awk -F'\t' '
  $1 == "run" { if (!($2 in lo) || $4 < lo[$2]) lo[$2] = $4; if ($4 > hi[$2]) hi[$2] = $4 }
  $1 == "median" { printf "%-10s %10s %10s   %s..%s\n", $2, $3, $4, lo[$2], hi[$2] }' "$work/out"

get() { awk -F'\t' -v l="$1" -v c="$2" '$1 == "median" && $2 == l { print $c }' "$work/out"; }
echo
for c in 3 4; do
  kind=$([ $c = 3 ] && echo wall || echo tree)
  l=$(get launch $c)
  f=$(ratio "$l" "$(get floor $c)")
  verdict=$(awk -v r="$f" 'BEGIN { print (r != "-" && r <= 1.1) ? "PASS" : "FAIL" }')
  echo "$kind: launch/floor $f (goal <= 1.1: $verdict), launch/shellexec $(ratio "$l" "$(get shellexec $c)"), launch/empty $(ratio "$l" "$(get empty $c)")"
done
