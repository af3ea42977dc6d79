#!/usr/bin/env bash
# Prints launcher.exe's size, subsystem, machine and imported DLLs, and checks them against
# the goals: at most 112 KiB (version resource included), a 32-bit GUI program, Windows
# system DLLs only. The checks print PASS or FAIL for the record; the script fails only when
# it cannot examine the exe.
#   bench/size.sh [path/to/launcher.exe]   (default: builds it in build/bench-mingw)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -ge 1 ]; then
  exe=$1
else
  build=${ORVEX_BENCH_BUILD:-$root/build/bench-mingw}
  [ -f "$build/CMakeCache.txt" ] || cmake --preset mingw -B "$build" -S "$root" >/dev/null
  cmake --build "$build" --target launcher >/dev/null
  exe=$build/bin/launcher.exe
fi
[ -f "$exe" ] || { echo "no such file: $exe" >&2; exit 2; }
dump=$(i686-w64-mingw32-objdump -p "$exe")

bytes=$(stat -c %s "$exe")
limit=$((112 * 1024))

echo "exe:        $exe"
printf 'size:       %d bytes (%.1f KiB)\n' "$bytes" "$(awk -v b="$bytes" 'BEGIN { print b / 1024 }')"
format=$(sed -n 's/.*file format //p' <<<"$dump" | head -1)
magic=$(awk '$1 == "Magic" { print $2, $3 }' <<<"$dump")
machine=$(i686-w64-mingw32-objdump -f "$exe" | sed -n 's/^architecture: \([^,]*\).*/\1/p')
subsystem=$(awk '$1 == "Subsystem" { $1 = ""; sub(/^ +/, ""); print }' <<<"$dump")
echo "format:     $format, magic $magic, architecture $machine"
echo "subsystem:  $subsystem"
echo "imports:"
# DLL name and the number of functions taken from it.
imports=$(awk '
  /DLL Name:/ { if (dll != "") print dll, n; dll = $3; n = 0; next }
  dll != "" && /^\t[0-9a-f]+\t/ { n++ }
  dll != "" && /^$/ && n > 0 { print dll, n; dll = "" }
  END { if (dll != "") print dll, n }' <<<"$dump")
while read -r dll n; do printf '  %-14s %3d functions\n' "$dll" "$n"; done <<<"$imports"

system='^(kernel32|user32|advapi32|shell32|msvcrt|gdi32|comctl32|comdlg32|ole32|oleaut32|shlwapi|version|ntdll)\.dll$'
foreign=$(awk '{ print $1 }' <<<"$imports" | grep -Eiv "$system" || true)

small() { [ "$bytes" -le "$limit" ]; }
pe32() { [ "$magic" = "010b (PE32)" ] && [ "$format" = pei-i386 ]; }
gui() { grep -q '(Windows GUI)' <<<"$subsystem"; }
system_only() { [ -z "$foreign" ]; }
report() { if "$2"; then echo "PASS: $1"; else echo "FAIL: $1"; fi; }
report "size $bytes bytes <= $limit bytes (112 KiB)" small
report "32-bit PE (PE32, i386)" pe32
report "GUI subsystem" gui
report "system DLLs only${foreign:+ (also imports: $(echo $foreign))}" system_only
