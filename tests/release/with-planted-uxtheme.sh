#!/usr/bin/env bash
# Runs a Windows program as cmake/wine-run.sh does, but with Wine told to prefer a native
# uxtheme.dll (WINEDLLOVERRIDES=uxtheme=n,b), so that a planted copy beside a program is
# loaded unless that program restricts its DLL search. Wine reads the setting from the Linux
# environment at each process's start, so it reaches the programs that the test starts.
#   with-planted-uxtheme.sh <build folder> <program> [arguments...]
set -euo pipefail
build=$1
shift
# shellcheck source=../../cmake/wine-env.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../cmake/wine-env.sh" "$build"
# rstrtmgr too: the retry box after a file in use loads the Restart Manager.
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;uxtheme=n,b;rstrtmgr=n,b"
exec wine "$@"
