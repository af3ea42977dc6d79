#!/usr/bin/env bash
# Builds launcher.exe and shows launch mode on a demo: in a throwaway Wine prefix, a
# demo.qxb file whose type is associated with a small recording program is opened by
# the launcher, with no click needed. Prints what the associated program was given.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" = 0 ]; then bash .ci/install-deps; elif command -v sudo >/dev/null; then sudo bash .ci/install-deps; fi

cmake --preset mingw >/dev/null
cmake --build --preset mingw --target launcher recorder
bin=$PWD/build/mingw/bin

demo=$(mktemp -d /tmp/orvex-demo-XXXXXX)
cleanup() {
  bash cmake/wine-stop.sh "$demo"
  rm -rf "$demo"
}
trap cleanup EXIT
mkdir -p "$demo/data"
cp "$bin/launcher.exe" "$demo/data/"
cp "$bin/recorder.exe" "$demo/viewer.exe"
echo "demo data" >"$demo/data/demo.qxb"

source cmake/wine-env.sh "$demo"
associate_qxb "$demo/viewer.exe" ORVEX.Data

export ORVEX_RECORD_FILE
ORVEX_RECORD_FILE=$(winpath "$demo/opened.txt")
echo "Starting launcher.exe in $demo/data (it holds demo.qxb) ..."
(cd "$demo/data" && wine launcher.exe </dev/null >/dev/null 2>&1)
for _ in $(seq 100); do [ -s "$demo/opened.txt" ] && break; sleep 0.1; done
if [ -s "$demo/opened.txt" ]; then
  echo "The associated program was started as follows:"
  sed 's/^/  /' "$demo/opened.txt"
else
  echo "The associated program was not started." >&2
  exit 1
fi
