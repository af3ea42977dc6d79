#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: the native unit tests under
# ASan/UBSan, a short fuzzing run of the tokenizer, the Windows and end-to-end tests under
# Wine, and what a distributor ships: two builds that must give the same bytes, and signing
# from a key file and from a token.
set -euo pipefail
cd "$(dirname "$0")/.."

# Wine takes the code page and the encoding of file names from the locale: names beyond ASCII
# in the Windows tests need a UTF-8 one, whatever the caller has.
export LC_ALL=C.UTF-8

jobs=$(nproc)
failed=()
step=""
run() { step="$*"; echo "== $*"; "$@" || failed+=("$*"); }
build() { step="$*"; "$@"; }
# The last line names every suite that failed, and the step that stopped the run, if one did;
# and the Xvfb and the wineservers that the Windows tests started do not outlive it.
finish() {
  local rc=$? list="" f
  bash cmake/wine-stop.sh build/mingw
  [ "$rc" = 0 ] || failed+=("$step (exit status $rc, the run stopped there)")
  if [ ${#failed[@]} = 0 ]; then
    echo "All test suites passed."
    exit 0
  fi
  for f in "${failed[@]}"; do list+="${list:+; }$f"; done
  echo "Some test suites FAILED: $list"
  exit 1
}
trap finish EXIT
# A run stopped from outside has not passed: its last line says where it was.
trap 'step="${step:-the run} (stopped by a signal)"; exit 143' INT TERM HUP

if [ "$(id -u)" = 0 ]; then build bash .ci/install-deps; elif command -v sudo >/dev/null; then build sudo bash .ci/install-deps; fi

build cmake --preset native
build cmake --build --preset native -j "$jobs"
run ctest --preset native

build cmake --preset fuzz
build cmake --build --preset fuzz -j "$jobs" --target tokenizer_fuzz
run ctest --preset fuzz

build cmake --preset mingw
build cmake --build --preset mingw -j "$jobs"
run ctest --preset mingw

run bash tests/release/reproducible.sh
run bash tests/release/signing.sh
run bash tests/release/signing-pkcs11.sh
