#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: the native unit tests under
# ASan/UBSan, a short fuzzing run of the tokenizer, the Windows and end-to-end tests under
# Wine, and what a distributor ships: two builds that must give the same bytes, and signing
# from a key file and from a token.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" = 0 ]; then bash .ci/install-deps; elif command -v sudo >/dev/null; then sudo bash .ci/install-deps; fi

# Wine takes the code page and the encoding of file names from the locale: names beyond ASCII
# in the Windows tests need a UTF-8 one, whatever the caller has.
export LC_ALL=C.UTF-8

jobs=$(nproc)
status=0
run() { echo "== $*"; "$@" || status=1; }

cmake --preset native
cmake --build --preset native -j "$jobs"
run ctest --preset native

cmake --preset fuzz
cmake --build --preset fuzz -j "$jobs" --target tokenizer_fuzz
run ctest --preset fuzz

cmake --preset mingw
cmake --build --preset mingw -j "$jobs"
run ctest --preset mingw

run bash tests/release/reproducible.sh
run bash tests/release/signing.sh
run bash tests/release/signing-pkcs11.sh

if [ "$status" = 0 ]; then echo "All test suites passed."; else echo "Some test suites FAILED."; fi
exit "$status"
