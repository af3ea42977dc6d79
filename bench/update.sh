#!/usr/bin/env bash
# Update mode under Wine against its floor and Wine's own tools, on a staging tree of FILES
# files of 1-4 KiB in FILES/20 folders (two levels deep) laid over an installation that holds
# the same tree and bin\orvex.exe:
#   launcher   launcher.exe -install "<staging>", the notice answered at once;
#   floor      the same Win32 calls with nothing around them (bench/wine/updatefloor.cpp);
#   xcopy+rd   cmd /c xcopy /E /I /Y <staging> <install> & rd /s /q <staging>;
#   and with ORVEX_BENCH_DIAG=1 also the floor with what the launcher adds to those calls:
#   floor+attr the floor that also reads each entry's attributes by path;
#   floor+safe that, and files deleted through a handle checked to be the entry itself;
#   floor-size the floor without the walk that sizes the update before the copy;
#   and with ORVEX_BENCH_BASELINE=<another launcher.exe> (an earlier build, say) also
#   baseline   that launcher.exe, on the same trees, taking its turn with the others.
# With ORVEX_BENCH_RELAUNCH=1 also the elevated relaunch's own work, as the consent step starts
# it: the launcher with the full token, its parent a waiting run of the same file (here that
# file in launch mode, waiting at its box), and the waiting run's object held:
#   relaunch   launcher.exe so: its rules, the user's token on the staging side;
#   relaunch-baseline  the baseline's launcher.exe so (an earlier build knew its relaunch by
#              the object alone), with ORVEX_BENCH_BASELINE.
# A relaunch shows no notice, and leaves the staging folder and bin\orvex.exe to its waiting run.
# With ORVEX_BENCH_PARTS=1 also the parts of a copy that is all or nothing, on the floor:
# floor+stage (each file written with ReadFile and WriteFile beside its target, then renamed
# over it), floor+aside (each old file renamed aside first, removed at the end), and that with a
# flush of each file before it is closed (floor+flush), of each file after all are written
# (floor+flushall), or of the volume once (floor+flushvol). ORVEX_BENCH_TMP names the folder
# that holds the trees (default /tmp); ORVEX_BENCH_XCOPY=0 leaves out xcopy+rd.
# Unless FILES is 1 (or ORVEX_BENCH_ONE=0), the same variants also take turns on a one-file
# update (one data file in the 25 folders of the smallest tree), ORVEX_BENCH_ONE_ROUNDS times
# (default three times ROUNDS): there the start and the checks around the copy are the cost.
# Then, unless ORVEX_BENCH_REQUESTS=0, each variant (xcopy+rd aside, whose work is cmd's
# children's) runs once more on each size against a wineserver of the bench's prefix that
# writes every request (wineserver -f -d1), and its requests are counted: those of the
# process under test alone (the threads whose init_first_thread names its process id, as the
# timer gives it, and the threads that they make), not of the timer or of bin\orvex.exe. Those
# runs are not timed; the timed ones run against the plain server.
# Both trees are made afresh before every run, and the variants take turns in an order that
# turns by one each round. Each run is timed
# inside Wine by bench/wine/timer.cpp, which also answers the notice and samples the peak
# working set. Before the timed rounds, launcher.exe (and the floor) run on a 1,000-file tree
# for the memory figures, which also warms the caches.
#   bench/update.sh [ROUNDS] [FILES]     (defaults 5 and 10000)
set -euo pipefail
rounds=${1:-5}
files=${2:-10000}
sizes=("$files")
[ "$files" != 1 ] && [ "${ORVEX_BENCH_ONE:-1}" != 0 ] && sizes+=(1)
one_rounds=${ORVEX_BENCH_ONE_ROUNDS:-$((rounds * 3))}
# shellcheck source=common.sh
source "$(dirname "$0")/common.sh"

work=$(mktemp -d "${ORVEX_BENCH_TMP:-/tmp}/orvex-bench-update-XXXXXX")
traced=0
# This prefix's server alone, never another's: WINEPREFIX and TMPDIR are the bench's.
stop_server() { wineserver -k </dev/null >/dev/null 2>&1 || true; timeout 30 wineserver -w </dev/null >/dev/null 2>&1 || true; }
cleanup() {
  # A server that writes every request would go on writing into the removed folder.
  if [ "$traced" = 1 ]; then stop_server; fi
  rm -rf "$work"
}
trap cleanup EXIT
cp "$bench_bin/bench_updatefloor.exe" "$work/updatefloor.exe"
cp "$build/bin/launcher.exe" "$work/launcher.exe"
[ -n "${ORVEX_BENCH_BASELINE:-}" ] && cp "$ORVEX_BENCH_BASELINE" "$work/baseline.exe"
export ORVEX_RECORD_FILE
ORVEX_RECORD_FILE=$(winpath "$work/started.txt")

# gen DIR FILES: the staging tree, the same every time for a given size.
gen() {
  perl -e '
    use strict;
    my ($dir, $n) = @ARGV;
    srand(1);
    my $blob = join "", map { chr(int(rand(256))) } 1 .. 4096;
    my $top = int(($n / 20 + 24) / 25) || 1;  # 25 folders per top folder with its 24 below
    my $leaves = $top * 24;
    mkdir $dir or die;
    for my $t (0 .. $top - 1) {
      mkdir sprintf("%s/d%02d", $dir, $t) or die;
      mkdir sprintf("%s/d%02d/s%02d", $dir, $t, $_) or die for 0 .. 23;
    }
    for my $i (0 .. $n - 1) {
      my $leaf = $i % $leaves;
      my $path = sprintf("%s/d%02d/s%02d/f%05d.dat", $dir, int($leaf / 24), $leaf % 24, $i);
      open(my $fh, ">:raw", $path) or die "$path: $!";
      print $fh substr($blob, 0, 1024 + int(rand(3073)));
      close $fh;
    }' "$1" "$2"
}

# Templates of both trees per size; every run starts from copies of them.
for n in 1000 "${sizes[@]}"; do
  [ -d "$work/tmpl-$n" ] && continue
  gen "$work/tmpl-$n" "$n"
  cp -a "$work/tmpl-$n" "$work/inst-$n"
  mkdir -p "$work/inst-$n/bin"
  cp "$build/bin/recorder.exe" "$work/inst-$n/bin/orvex.exe"
done
staging=$work/staging
install=$work/install
fresh() {
  rm -rf "$staging" "$install" "$work/started.txt"
  cp -a "$work/tmpl-$1" "$staging"
  cp -a "$work/inst-$1" "$install"
  # The copies' writeback would otherwise compete with the run that follows.
  sync -f "$work"
}

cat >"$work/install.reg" <<REG
REGEDIT4

[HKEY_LOCAL_MACHINE\\Software\\Volcor\\ORVEX]
"installpath"="$(winpath "$install" | sed 's/\\/\\\\/g')"
REG
wine regedit /S "$(winpath "$work/install.reg")" </dev/null >/dev/null 2>&1

wstaging=$(winpath "$staging")
winstall=$(winpath "$install")
command_of() {
  case $1 in
    launcher) echo "\"$(winpath "$work/launcher.exe")\" -install \"$wstaging\"" ;;
    baseline) echo "\"$(winpath "$work/baseline.exe")\" -install \"$wstaging\"" ;;
    relaunch) echo "\"$(winpath "$work/launcher.exe")\" -install \"$wstaging\"" ;;
    relaunch-baseline) echo "\"$(winpath "$work/baseline.exe")\" -install \"$wstaging\"" ;;
    floor) echo "\"$(winpath "$work/updatefloor.exe")\" -install \"$wstaging\"" ;;
    floor+attr) echo "\"$(winpath "$work/updatefloor.exe")\" -install \"$wstaging\" -examine" ;;
    floor+safe) echo "\"$(winpath "$work/updatefloor.exe")\" -install \"$wstaging\" -examine -safe" ;;
    floor-size) echo "\"$(winpath "$work/updatefloor.exe")\" -install \"$wstaging\" -nomeasure" ;;
    floor+stage) echo "\"$(winpath "$work/updatefloor.exe")\" -install \"$wstaging\" -stage" ;;
    floor+aside) echo "\"$(winpath "$work/updatefloor.exe")\" -install \"$wstaging\" -aside" ;;
    floor+flush) echo "\"$(winpath "$work/updatefloor.exe")\" -install \"$wstaging\" -aside -flush" ;;
    floor+flushall) echo "\"$(winpath "$work/updatefloor.exe")\" -install \"$wstaging\" -aside -flushafter" ;;
    floor+flushvol) echo "\"$(winpath "$work/updatefloor.exe")\" -install \"$wstaging\" -aside -flushvolume" ;;
    xcopy+rd) echo "cmd.exe /c xcopy /E /I /Y \"$wstaging\" \"$winstall\" >NUL & rd /s /q \"$wstaging\"" ;;
  esac
}

# The object that a waiting run holds for its relaunch: FNV-1a of the folder's text, eight letters.
mark=$(perl -e 'my $h = 2166136261; for my $c (unpack("C*", $ARGV[0])) { $h = (($h ^ $c) * 16777619) % 4294967296 }
  my $s = ""; for (0 .. 7) { $s = chr(97 + ($h & 15)) . $s; $h >>= 4 } print "Local\\ORVEX-relaunch-$s"' "$wstaging")
mkdir -p "$work/waiting"
# token_args VARIANT: the timer's options for the run's token and parent: the limited token of
# a user's program, or those that make the run a relaunch.
token_args() {
  local exe=launcher.exe
  [ "$1" = relaunch-baseline ] && exe=baseline.exe
  case $1 in
    relaunch*) printf '%s\0' -cwd "$(winpath "$work/waiting")" -parent "\"$(winpath "$work/$exe")\"" -mark "$mark" ;;
    xcopy+rd) ;;
    *) printf '%s\0' -limited ;;  # a user's program under UAC
  esac
}

results=$work/results
: >"$results"
# measure VARIANT FILES ROUND: one run on fresh trees; appends "variant files round" and the
# timer's run line to the results, and checks what the run left.
measure() {
  local v=$1 n=$2 r=$3 line
  fresh "$n"
  echo "$v|$(command_of "$v")" >"$work/variant"
  local extra=()
  mapfile -d '' extra < <(token_args "$v")
  line=$(run_timer -n 1 -warmup 0 -answer -mem -timeout 1200 "${extra[@]}" "$(winpath "$work/variant")" | awk -F'\t' '$1 == "run"') || true
  [ -n "$line" ] || { echo "warning: $v run $r on $n files gave no figures" >&2; return; }
  printf '%s\t%s\t%s\t%s\n' "$v" "$n" "$r" "$line" >>"$results"
  local copied problems=""  # fields of $line: run label round wall tree box peak_ws peak_private exit boxes unexpected
  copied=$(find "$install" -type f | wc -l)
  [ "$copied" = $((n + 1)) ] || problems+=" installation holds $copied files, not $((n + 1));"
  case $v in
    relaunch*) [ -e "$staging" ] || problems+=" staging folder removed by the relaunch;" ;;
    *) [ -e "$staging" ] && problems+=" staging folder left;" ;;
  esac
  if [ "$v" != xcopy+rd ] && [ "${v#relaunch}" = "$v" ]; then
    [ "$(grep -c '^cmd=' "$work/started.txt" 2>/dev/null || true)" = 1 ] || problems+=" bin\\orvex.exe not started once;"
    [ "$(cut -f10 <<<"$line")" = 1 ] || problems+=" not exactly one box answered;"
  fi
  [ "$(cut -f9 <<<"$line")" = 0 ] || problems+=" exit code $(cut -f9 <<<"$line");"
  [ -z "$problems" ] || echo "warning: $v run $r on $n files:$problems" >&2
  printf '  %-10s %6s files, round %s: %8.3f s\n' "$v" "$n" "$r" "$(cut -f4 <<<"$line")"
}

variants=(launcher floor xcopy+rd)
# ORVEX_BENCH_XCOPY=0 leaves out Wine's xcopy, the slowest of them, when it is not the question.
[ "${ORVEX_BENCH_XCOPY:-1}" = 1 ] || variants=(launcher floor)
[ -n "${ORVEX_BENCH_BASELINE:-}" ] && variants+=(baseline)
[ "${ORVEX_BENCH_DIAG:-0}" = 1 ] && variants+=(floor+attr floor+safe floor-size)
if [ "${ORVEX_BENCH_RELAUNCH:-0}" = 1 ]; then
  variants+=(relaunch)
  [ -n "${ORVEX_BENCH_BASELINE:-}" ] && variants+=(relaunch-baseline)
fi
[ "${ORVEX_BENCH_PARTS:-0}" = 1 ] && variants+=(floor+stage floor+aside floor+flush floor+flushall floor+flushvol)
mem_variants=("${variants[@]/xcopy+rd/}")
echo "Update mode under Wine, times in seconds"
echo "Memory runs on 1000 files:"
for r in m1 m2; do for v in "${mem_variants[@]}"; do [ -n "$v" ] && measure "$v" 1000 "$r"; done; done
rounds_of() { if [ "$1" = 1 ] && [ "$files" != 1 ]; then echo "$one_rounds"; else echo "$rounds"; fi; }
for n in "${sizes[@]}"; do
  echo "Timed rounds on $n files ($(find "$work/tmpl-$n" -mindepth 1 -type d | wc -l) folders):"
  # Each round starts one variant later, so that no variant always follows the same one.
  for r in $(seq "$(rounds_of "$n")"); do
    for k in "${!variants[@]}"; do measure "${variants[$(((k + r - 1) % ${#variants[@]}))]}" "$n" "$r"; done
  done
done

# The requests of the process under test in a trace, by name ("name count" lines): its first
# thread's and those that its threads make for it (a thread id that is reused for another
# process's thread leaves the set).
requests_by_name() {
  awk -v pid="$(printf '%04x' "$1")" '
    { t = $1; sub(/:$/, "", t) }
    $2 == "init_first_thread()" { if ($6 == "pid=" pid ",") mine[t] = 1; else delete mine[t] }
    $2 == "new_thread(" { own[t] = ($3 == "process=ffffffff,") }
    $2 == "new_thread()" && $4 == "0" {
      match($0, /tid=[0-9a-f]+/); nt = substr($0, RSTART + 4, RLENGTH - 4)
      if ((t in mine) && own[t]) mine[nt] = 1; else delete mine[nt] }
    !(t in mine) { next }
    $2 ~ /^[a-z0-9_]+\($/ || ($2 ~ /^[a-z0-9_]+\(\)$/ && $3 != "=") { name = $2; sub(/\(\)?$/, "", name); c[name]++ }
    END { for (k in c) print k, c[k] }' "$2"
}
# Their number in all.
requests_of() { requests_by_name "$1" "$2" | awk '{ n += $2 } END { print n + 0 }'; }

requests=$work/requests
: >"$requests"
if [ "${ORVEX_BENCH_REQUESTS:-1}" != 0 ]; then
  echo "Counted runs, against a server that writes every request:"
  trace=$work/trace
  stop_server
  traced=1
  # Appended, so that the file can be emptied before each run while the server writes.
  setsid wineserver -f -p -d1 </dev/null >/dev/null 2>>"$trace" &
  setsid -w wine wineboot </dev/null >/dev/null 2>&1
  for n in "${sizes[@]}"; do
    for v in "${variants[@]}"; do
      [ "$v" = xcopy+rd ] && continue
      fresh "$n"
      echo "$v|$(command_of "$v")" >"$work/variant"
      extra=()
      mapfile -d '' extra < <(token_args "$v")
      : >"$trace"
      line=$(run_timer -n 1 -warmup 0 -answer -timeout 3600 "${extra[@]}" "$(winpath "$work/variant")" | awk -F'\t' '$1 == "run"') || true
      pid=$(cut -f12 <<<"$line" | tr -dc 0-9)
      [ -n "$pid" ] || { echo "warning: $v on $n files: the counted run gave no process id" >&2; continue; }
      [ "$(cut -f9 <<<"$line")" = 0 ] || echo "warning: $v on $n files: the counted run ended with $(cut -f9 <<<"$line")" >&2
      count=$(requests_of "$pid" "$trace")
      [ "${ORVEX_BENCH_BREAKDOWN:-0}" = 1 ] && requests_by_name "$pid" "$trace" >"$work/names-$v-$n"
      printf '%s\t%s\t%s\n' "$v" "$n" "$count" >>"$requests"
      printf '  %-10s %6s files: %9s requests\n' "$v" "$n" "$count"
    done
  done
  : >"$trace"
  # The plain server again, as wine-env.sh leaves it.
  stop_server
  traced=0
  setsid -w wineserver -p </dev/null >/dev/null 2>&1 || true
  setsid -w wine wineboot </dev/null >/dev/null 2>&1
fi

# Columns of a result line: variant files round, then the timer's run line (run label round
# wall tree box peak_ws peak_private exit boxes unexpected).
# Memory rounds (m1, m2) are not timed rounds.
med() { awk -F'\t' -v v="$1" -v n="$2" -v c="$3" '$1 == v && $2 == n && $3 !~ /^m/ { print $c }' "$results" | median; }
maxof() { awk -F'\t' -v v="$1" -v n="$2" -v c="$3" '$1 == v && $2 == n && $c > m { m = $c } END { print m + 0 }' "$results"; }
# The median over the rounds of a/b within each round on n files: neighbours in time share the load.
paired() {
  awk -F'\t' -v a="$1" -v b="$2" -v n="$3" '$3 ~ /^m/ { next } $2 == n && $1 == a { x[$3] = $7 } $2 == n && $1 == b { y[$3] = $7 }
    END { for (r in x) if (r in y && y[r] > 0) printf "%.4f\n", x[r] / y[r] }' "$results" | median |
    awk '{ if ($1 == "-") print "-"; else printf "%.2f\n", $1 }'
}
mib() { awk -v b="$1" 'BEGIN { printf "%.1f MiB", b / 1048576 }'; }
# The counted run's requests per file of VARIANT on N files ("-" when it was not counted).
per_file() {
  awk -F'\t' -v v="$1" -v n="$2" '$1 == v && $2 == n { printf "%.1f", $3 / n; found = 1 } END { if (!found) printf "-" }' "$requests"
}

# With ORVEX_BENCH_BREAKDOWN=1: each variant's counted requests per file by request name, the
# names where the launcher and the floor differ most first.
if [ "${ORVEX_BENCH_BREAKDOWN:-0}" = 1 ] && [ "${ORVEX_BENCH_REQUESTS:-1}" != 0 ]; then
  for n in "${sizes[@]}"; do
    echo
    echo "Requests per file by name on $n files (launcher, floor, difference; names under 0.01 a file left out):"
    awk -v n="$n" 'FNR == 1 { f++ } { c[$1, f] = $2; k[$1] = 1 }
      END { for (x in k) { a = c[x, 1] / n; b = c[x, 2] / n; if (a < 0.01 && b < 0.01) continue
        printf "  %-36s %8.2f %8.2f %8.2f\n", x, a, b, a - b } }' \
      "$work/names-launcher-$n" "$work/names-floor-$n" | sort -k4,4gr
  done
fi

for n in "${sizes[@]}"; do
  echo
  echo "Medians on $n files ($(rounds_of "$n") rounds), and the counted run's wineserver requests per file:"
  for v in "${variants[@]}"; do
    printf '  %-10s %8s s   (notice answered at %s s)   %8s requests/file\n' "$v" "$(med "$v" "$n" 7)" "$(med "$v" "$n" 9)" \
      "$(per_file "$v" "$n")"
  done
  echo
  l=$(med launcher "$n" 7)
  f=$(ratio "$l" "$(med floor "$n" 7)")
  if [ "$n" = 1 ]; then goal=1.3; else goal=1.15; fi
  verdict=$(awk -v r="$f" -v g="$goal" 'BEGIN { print (r != "-" && r <= g) ? "PASS" : "FAIL" }')
  echo "launcher/floor    $f (goal <= $goal: $verdict); median of the per-round ratios $(paired launcher floor "$n")"
  [ "${ORVEX_BENCH_XCOPY:-1}" = 1 ] && echo "launcher/xcopy+rd $(ratio "$l" "$(med xcopy+rd "$n" 7)"); median of the per-round ratios $(paired launcher xcopy+rd "$n")"
  [ -n "${ORVEX_BENCH_BASELINE:-}" ] &&
    echo "launcher/baseline $(ratio "$l" "$(med baseline "$n" 7)"); median of the per-round ratios $(paired launcher baseline "$n")"
  [ "${ORVEX_BENCH_RELAUNCH:-0}" = 1 ] && [ -n "${ORVEX_BENCH_BASELINE:-}" ] &&
    echo "relaunch/relaunch-baseline $(ratio "$(med relaunch "$n" 7)" "$(med relaunch-baseline "$n" 7)"); median of the per-round ratios $(paired relaunch relaunch-baseline "$n")"
  if [ "${ORVEX_BENCH_DIAG:-0}" = 1 ]; then
    echo "What the launcher adds to the floor's calls (median of the per-round ratios in brackets):"
    echo "  floor+attr/floor       $(ratio "$(med floor+attr "$n" 7)" "$(med floor "$n" 7)") ($(paired floor+attr floor "$n"))  reading each entry's attributes by path"
    echo "  floor+safe/floor+attr  $(ratio "$(med floor+safe "$n" 7)" "$(med floor+attr "$n" 7)") ($(paired floor+safe floor+attr "$n"))  deleting files through a checked handle"
    echo "  launcher/floor+safe    $(ratio "$l" "$(med floor+safe "$n" 7)") ($(paired launcher floor+safe "$n"))  the rest: our code around the same calls"
    echo "  floor/floor-size       $(ratio "$(med floor "$n" 7)" "$(med floor-size "$n" 7)") ($(paired floor floor-size "$n"))  the walk that sizes the update before the copy"
  fi
  if [ "${ORVEX_BENCH_PARTS:-0}" = 1 ]; then
    echo "The parts of an all-or-nothing copy on the floor (median of the per-round ratios in brackets):"
    echo "  floor+stage/floor        $(ratio "$(med floor+stage "$n" 7)" "$(med floor "$n" 7)") ($(paired floor+stage floor "$n"))  new files beside their targets, then renamed in"
    echo "  floor+aside/floor+stage  $(ratio "$(med floor+aside "$n" 7)" "$(med floor+stage "$n" 7)") ($(paired floor+aside floor+stage "$n"))  the old files renamed aside, removed at the end"
    echo "  floor+flush/floor+aside  $(ratio "$(med floor+flush "$n" 7)" "$(med floor+aside "$n" 7)") ($(paired floor+flush floor+aside "$n"))  a flush of each file before it is closed"
    echo "  floor+flushall/floor+aside $(ratio "$(med floor+flushall "$n" 7)" "$(med floor+aside "$n" 7)") ($(paired floor+flushall floor+aside "$n"))  all writes, then a flush of each file"
    echo "  floor+flushvol/floor+aside $(ratio "$(med floor+flushvol "$n" 7)" "$(med floor+aside "$n" 7)") ($(paired floor+flushvol floor+aside "$n"))  one flush of the volume"
  fi
done
echo
echo "Peak working set (largest of the runs; peak private bytes in brackets):"
for v in "${mem_variants[@]}"; do
  [ -n "$v" ] || continue
  for n in $(printf '%s\n' 1000 "${sizes[@]}" | sort -nu); do
    printf '  %-10s %6s files: %s (%s)\n' "$v" "$n" "$(mib "$(maxof "$v" "$n" 10)")" "$(mib "$(maxof "$v" "$n" 11)")"
  done
done
