# Sourced by the Wine benchmarks: builds the benchmark programs and launcher.exe in their own
# build folder and sets up that folder's Wine prefix and display.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${ORVEX_BENCH_BUILD:-$root/build/bench-mingw}
[ -f "$build/CMakeCache.txt" ] || cmake --preset mingw -B "$build" -S "$root" >/dev/null
cmake --build "$build" --target bench_wine recorder launcher >/dev/null
bench_bin=$build/bench
# shellcheck source=../cmake/wine-env.sh
source "$root/cmake/wine-env.sh" "$build"

# Runs the timing driver on a variants file; its lines go to stdout.
run_timer() { wine "$bench_bin/bench_timer.exe" "$@" </dev/null; }

# The median of the numbers on stdin ("-" when there are none).
median() { sort -g | awk '{ v[NR] = $1 } END { if (!NR) print "-"; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.4f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# a / b to two places, or "-" when either is missing.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-" || b + 0 == 0) print "-"; else printf "%.2f\n", a / b }'; }
