#!/usr/bin/env bash
# Runs a Windows program under Wine as a Linux user who is not root (ORVEX_WINE_USER, by
# default orvex-e2e; created when missing), in that user's own prefix of the build, with the
# build's display: what cmake/wine-run.sh does for root, for a user whom permissions bind.
#   wine-user-run.sh <program.exe> [arguments]
set -euo pipefail
export ORVEX_WINE_USER=${ORVEX_WINE_USER:-orvex-e2e}
exec bash "$(dirname "${BASH_SOURCE[0]}")/wine-run.sh" "$@"
