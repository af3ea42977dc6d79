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
# Both trees are made afresh before every run, and the variants take turns in an order that
# turns by one each round. Each run is timed
# inside Wine by bench/wine/timer.cpp, which also answers the notice and samples the peak
# working set. Before the timed rounds, launcher.exe (and the floor) run on a 1,000-file tree
# for the memory figures, which also warms the caches.
#   bench/update.sh [ROUNDS] [FILES]     (defaults 5 and 10000)
set -euo pipefail
rounds=${1:-5}
files=${2:-10000}
# shellcheck source=common.sh
source "$(dirname "$0")/common.sh"

work=$(mktemp -d "${ORVEX_BENCH_TMP:-/tmp}/orvex-bench-update-XXXXXX")
trap 'rm -rf "$work"' EXIT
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
for n in 1000 "$files"; do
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
echo "Timed rounds on $files files ($(find "$work/tmpl-$files" -mindepth 1 -type d | wc -l) folders):"
# Each round starts one variant later, so that no variant always follows the same one.
for r in $(seq "$rounds"); do
  for k in "${!variants[@]}"; do measure "${variants[$(((k + r - 1) % ${#variants[@]}))]}" "$files" "$r"; done
done

# Columns of a result line: variant files round, then the timer's run line (run label round
# wall tree box peak_ws peak_private exit boxes unexpected).
# Memory rounds (m1, m2) are not timed rounds.
med() { awk -F'\t' -v v="$1" -v n="$2" -v c="$3" '$1 == v && $2 == n && $3 !~ /^m/ { print $c }' "$results" | median; }
maxof() { awk -F'\t' -v v="$1" -v n="$2" -v c="$3" '$1 == v && $2 == n && $c > m { m = $c } END { print m + 0 }' "$results"; }
# The median over the rounds of a/b within each round: neighbours in time share the load.
paired() {
  awk -F'\t' -v a="$1" -v b="$2" -v n="$files" '$3 ~ /^m/ { next } $2 == n && $1 == a { x[$3] = $7 } $2 == n && $1 == b { y[$3] = $7 }
    END { for (r in x) if (r in y && y[r] > 0) printf "%.4f\n", x[r] / y[r] }' "$results" | median |
    awk '{ if ($1 == "-") print "-"; else printf "%.2f\n", $1 }'
}
mib() { awk -v b="$1" 'BEGIN { printf "%.1f MiB", b / 1048576 }'; }

echo
echo "Medians on $files files ($rounds rounds):"
for v in "${variants[@]}"; do
  printf '  %-10s %8s s   (notice answered at %s s)\n' "$v" "$(med "$v" "$files" 7)" "$(med "$v" "$files" 9)"
done
echo
l=$(med launcher "$files" 7)
f=$(ratio "$l" "$(med floor "$files" 7)")
verdict=$(awk -v r="$f" 'BEGIN { print (r != "-" && r <= 1.1) ? "PASS" : "FAIL" }')
echo "launcher/floor    $f (goal <= 1.1: $verdict); median of the per-round ratios $(paired launcher floor)"
[ "${ORVEX_BENCH_XCOPY:-1}" = 1 ] && echo "launcher/xcopy+rd $(ratio "$l" "$(med xcopy+rd "$files" 7)"); median of the per-round ratios $(paired launcher xcopy+rd)"
[ -n "${ORVEX_BENCH_BASELINE:-}" ] &&
  echo "launcher/baseline $(ratio "$l" "$(med baseline "$files" 7)"); median of the per-round ratios $(paired launcher baseline)"
[ "${ORVEX_BENCH_RELAUNCH:-0}" = 1 ] && [ -n "${ORVEX_BENCH_BASELINE:-}" ] &&
  echo "relaunch/relaunch-baseline $(ratio "$(med relaunch "$files" 7)" "$(med relaunch-baseline "$files" 7)"); median of the per-round ratios $(paired relaunch relaunch-baseline)"
if [ "${ORVEX_BENCH_DIAG:-0}" = 1 ]; then
  echo "What the launcher adds to the floor's calls (median of the per-round ratios in brackets):"
  echo "  floor+attr/floor       $(ratio "$(med floor+attr "$files" 7)" "$(med floor "$files" 7)") ($(paired floor+attr floor))  reading each entry's attributes by path"
  echo "  floor+safe/floor+attr  $(ratio "$(med floor+safe "$files" 7)" "$(med floor+attr "$files" 7)") ($(paired floor+safe floor+attr))  deleting files through a checked handle"
  echo "  launcher/floor+safe    $(ratio "$l" "$(med floor+safe "$files" 7)") ($(paired launcher floor+safe))  the rest: our code around the same calls"
  echo "  floor/floor-size       $(ratio "$(med floor "$files" 7)" "$(med floor-size "$files" 7)") ($(paired floor floor-size))  the walk that sizes the update before the copy"
fi
if [ "${ORVEX_BENCH_PARTS:-0}" = 1 ]; then
  echo "The parts of an all-or-nothing copy on the floor (median of the per-round ratios in brackets):"
  echo "  floor+stage/floor        $(ratio "$(med floor+stage "$files" 7)" "$(med floor "$files" 7)") ($(paired floor+stage floor))  new files beside their targets, then renamed in"
  echo "  floor+aside/floor+stage  $(ratio "$(med floor+aside "$files" 7)" "$(med floor+stage "$files" 7)") ($(paired floor+aside floor+stage))  the old files renamed aside, removed at the end"
  echo "  floor+flush/floor+aside  $(ratio "$(med floor+flush "$files" 7)" "$(med floor+aside "$files" 7)") ($(paired floor+flush floor+aside))  a flush of each file before it is closed"
  echo "  floor+flushall/floor+aside $(ratio "$(med floor+flushall "$files" 7)" "$(med floor+aside "$files" 7)") ($(paired floor+flushall floor+aside))  all writes, then a flush of each file"
  echo "  floor+flushvol/floor+aside $(ratio "$(med floor+flushvol "$files" 7)" "$(med floor+aside "$files" 7)") ($(paired floor+flushvol floor+aside))  one flush of the volume"
fi
echo
echo "Peak working set (largest of the runs; peak private bytes in brackets):"
for v in "${mem_variants[@]}"; do
  [ -n "$v" ] || continue
  for n in $(printf '%s\n' 1000 "$files" | sort -nu); do
    printf '  %-10s %6s files: %s (%s)\n' "$v" "$n" "$(mib "$(maxof "$v" "$n" 10)")" "$(mib "$(maxof "$v" "$n" 11)")"
  done
done
