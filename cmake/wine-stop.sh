#!/usr/bin/env bash
# Stops what the tests of a build folder left running: the wineserver of each of its prefixes
# (root's, the test user's, the 64-bit one), with the programs in them, and its Xvfb display.
# The next Windows test starts them again.
#   wine-stop.sh <build folder>
set -uo pipefail
build=$(realpath -m "${1:?usage: wine-stop.sh <build folder>}")
# Each server as its owner.
as_owner() {
  local owner
  owner=$(stat -c %U "$1")
  if [ "$(id -u)" = 0 ] && [ "$owner" != root ]; then
    runuser -u "$owner" -- env WINEPREFIX="$1" "${@:2}"
  else
    env WINEPREFIX="$1" "${@:2}"
  fi
}
for prefix in "$build"/wineprefix*; do
  [ -d "$prefix" ] || continue
  # Debian's Wine finds a server through $TMPDIR: the owner's own in the build (wine-env.sh),
  # and, for a server that an older wine-env.sh started, the caller's and the default.
  for tmp in "$build/tmp-$(stat -c %U "$prefix")" "${TMPDIR:-/tmp}" /tmp; do
    [ -d "$tmp" ] || continue
    as_owner "$prefix" env TMPDIR="$tmp" wineserver -k </dev/null >/dev/null 2>&1
    # -k returns at once; the display must outlive the programs that the server ends.
    as_owner "$prefix" env TMPDIR="$tmp" timeout 30 wineserver -w </dev/null >/dev/null 2>&1
  done
done
xvfb=$build/.xvfb-display
if [ -f "$xvfb" ]; then
  pid=$(cut -d' ' -f2 "$xvfb")
  # Only the display that wine-env.sh started, never a process that took its number since.
  [ "$(cat /proc/"$pid"/comm 2>/dev/null)" = Xvfb ] && kill "$pid"
  rm -f "$xvfb" "$build/.xvfb-fd"
fi
exit 0
