#!/usr/bin/env bash
# What the elevated relaunch's change of token costs under Wine (bench/wine/tokenswitch.cpp):
# the microseconds of one SetThreadToken + RevertToSelf pair, of one open and close of a file,
# and of an open between such a pair (as each open on the staging side is made), over N of
# each; then the wineserver requests of each, counted once in a scratch prefix whose server
# writes every request (wineserver -d1), by the program's thread between the phases' marks.
#   bench/token.sh [N]     (default 10000)
set -euo pipefail
n=${1:-10000}
# shellcheck source=common.sh
source "$(dirname "$0")/common.sh"

work=$(mktemp -d /tmp/orvex-bench-token-XXXXXX)
trap 'WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
echo data >"$work/file.txt"
file=$(winpath "$work/file.txt")
echo "Token changes under Wine: microseconds each, over $n of each"
wine "$bench_bin/bench_tokenswitch.exe" "$file" "$n" </dev/null | tr -d '\r'

# One of each against a server that writes every request.
export WINEPREFIX="$work/prefix"
mkdir -p "$WINEPREFIX"
setsid wineserver -f -p -d1 </dev/null >/dev/null 2>"$work/requests" &
sleep 0.5
setsid -w wine wineboot -i </dev/null >/dev/null 2>&1
: >"$work/requests"
wine "$bench_bin/bench_tokenswitch.exe" "$file" 1 </dev/null >/dev/null
echo "wineserver requests of one of each (the program's thread, between the marks):"
awk '
  /open_event\(.*name=L"orvex-bench-switch"/ { t = $1; phase = "switch"; next }
  t != "" && $1 == t && /open_event\(.*name=L"orvex-bench-/ {
    match($0, /orvex-bench-[a-z]+/); phase = substr($0, RSTART + 12, RLENGTH - 12); next }
  t != "" && $1 == t && phase != "" && phase != "end" && $0 !~ /\) = / && $0 ~ /\(/ { count[phase]++ }
  END { for (p in count) printf "%s\t%d\n", p, count[p] }' "$work/requests" | sort
