#!/usr/bin/env bash
# Runs a Windows program under Wine in the build's 64-bit prefix: what cmake/wine-run.sh does
# in the 32-bit one, for the cases that need the registry's 64-bit view.
#   wine64-run.sh <program.exe> [arguments]
set -euo pipefail
export ORVEX_WINE_ARCH=win64
exec bash "$(dirname "${BASH_SOURCE[0]}")/wine-run.sh" "$@"
