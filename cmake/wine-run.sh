#!/usr/bin/env bash
# Runs a Windows program under Wine in the build's own 32-bit prefix, with a display for
# message boxes. The prefix, its wineserver and the X server are started once, detached
# from the caller's pipes, so that CTest never waits on Wine's helper processes.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# The build folder is the nearest parent of the program (or of the current folder) that has a CMakeCache.txt.
find_build() {
  local d=$1
  while [ "$d" != / ]; do [ -f "$d/CMakeCache.txt" ] && { echo "$d"; return; }; d=$(dirname "$d"); done
  echo "$PWD"
}
prog=$1
build=${ORVEX_BUILD_DIR:-$(find_build "$(cd "$(dirname "$prog")" && pwd)")}
# shellcheck source=wine-env.sh
source "$here/wine-env.sh" "$build"
exec "${wine_as[@]}" wine "$@"
