#!/usr/bin/env bash
# Authenticode signing, with a throwaway CA and code-signing certificate made here by openssl:
# - a signed build: osslsigncode verify -CAfile accepts launcher.exe, which still passes the
#   PE checks, the version resource's tests and one launch scenario under Wine, and which is
#   the unsigned build's bytes once the signature is removed;
# - builds that must fail, each with its message and with no launcher.exe left behind;
# - the password shows in no build output and in no file of the build folder, the cache included.
#   tests/release/signing.sh [work folder]   (default: build/signing, made anew)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:-$root/build/signing}
rm -rf "$work"
mkdir -p "$work/keys"
keys=$work/keys build=$work/build log=$work/output.log
exe=$build/bin/launcher.exe
password="orvex-$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
# The Wine prefix that the scenario boots is this build's own: its server and display go with it.
stop_wine() { bash "$root/cmake/wine-stop.sh" "$build"; }
trap stop_wine EXIT
status=0
source "$root/tests/release/signing-common.sh"

make_keys() {
  cd "$keys"
  make_ca_and_signer
  openssl pkcs12 -export -inkey signer.key -in signer.pem -certfile ca.pem -out signer.p12 \
    -passout fd:3 3< <(printf '%s' "$password")
  head -c 2000 /dev/urandom >garbage.p12
  cd - >/dev/null
}
make_keys >"$work/keys.log" 2>&1 || { cat "$work/keys.log"; exit 1; }

configure() { logged cmake --preset mingw -S "$root" -B "$build" -DORVEX_SIGN_PKCS12="$1" -DORVEX_SIGN_TIMESTAMP_URL="${2:-}" >/dev/null; }
signed_ok() { osslsigncode verify -CAfile "$keys/ca.pem" -in "$exe" >"$work/verify.log" 2>&1; }
sha256_digest() { grep -q "Message digest algorithm *: SHA256" "$work/verify.log"; }

# The unsigned build first, whose bytes the signature must leave as they are.
configure ""
logged cmake --build "$build" --target launcher >/dev/null
cp "$exe" "$work/unsigned.exe"

# The password is in the environment from here on, configuring included.
export ORVEX_SIGN_PASSWORD=$password
configure "$keys/signer.p12"
logged cmake --build "$build" -j "$(nproc)" --target launcher win_version_test e2e_launch_test
check "osslsigncode verify -CAfile accepts the signed launcher.exe" signed_ok
check "its digest is SHA-256" sha256_digest
cat "$work/verify.log"
unsigned_inside() {
  osslsigncode remove-signature -in "$exe" -out "$work/removed.exe" >/dev/null && cmp "$work/removed.exe" "$work/unsigned.exe"
}
check "without its signature, the signed launcher.exe is the unsigned build, byte for byte" unsigned_inside
check "the signed launcher.exe is still a GUI PE32 with system imports only" bash "$root/tests/win/check-exe.sh" "$exe"
# What runs it has no use for the password.
(unset ORVEX_SIGN_PASSWORD
 cd "$build" && ctest --no-tests=error --output-on-failure \
   -R '^(LauncherVersion\.|Cases/LaunchOpenTest\.OpensItWithItsProgramAndShowsNothing/QxbBeforeQxs)') \
  >"$work/ctest.log" 2>&1 || true
scenarios_pass() {
  grep -q "100% tests passed" "$work/ctest.log" && grep -q "LaunchOpenTest.*QxbBeforeQxs.*Passed" "$work/ctest.log" &&
    grep -q "LauncherVersion.*Passed" "$work/ctest.log"
}
check "the signed launcher.exe passes the version tests and a launch scenario" scenarios_pass
scenarios_pass || cat "$work/ctest.log"

# Builds that fail: a case, what its build is given, and what its message must say.
# Each starts without launcher.exe, so that the build links and signs it.
fails() {  # name, p12 ("=" keeps the configuration), password ("-" for none), timestamp url, message
  local name=$1 p12=$2 pass=$3 url=$4 message=$5 out
  [ "$p12" = = ] || configure "$p12" "$url"
  rm -f "$exe"
  if [ "$pass" = - ]; then
    out=$(unset ORVEX_SIGN_PASSWORD; cmake --build "$build" --target launcher 2>&1) && { echo "FAILED: $name: built"; status=1; }
  else
    out=$(ORVEX_SIGN_PASSWORD=$pass cmake --build "$build" --target launcher 2>&1) && { echo "FAILED: $name: built"; status=1; }
  fi
  printf '%s\n' "$out" >>"$log"
  check "$name: the build says \"$message\"" grep -qF -- "$message" <<<"$out"
  check "$name: no launcher.exe is left" test ! -e "$exe" -a ! -e "$exe.signing"
}
fails "wrong password" "$keys/signer.p12" "not-$password" "" "wrong password, or not a PKCS#12 file"
fails "no password" "$keys/signer.p12" - "" "set the PKCS#12 file's password in ORVEX_SIGN_PASSWORD"
fails "not a PKCS#12 file" "$keys/garbage.p12" "$password" "" "wrong password, or not a PKCS#12 file"
# No time-stamp server can be reached here: a closed local port shows the option that the
# setting adds to the command, and that a failed time stamp fails the build.
fails "time stamp option" "$keys/signer.p12" "$password" "http://127.0.0.1:9/tsa" "-ts http://127.0.0.1:9/tsa "
fails "no time stamp" "$keys/signer.p12" "$password" "http://127.0.0.1:9/tsa" "no time stamp from http://127.0.0.1:9/tsa"
cp "$keys/signer.p12" "$work/moved.p12"
configure "$work/moved.p12"
rm "$work/moved.p12"
fails "PKCS#12 file gone after configuring" = "$password" "" "cannot read the PKCS#12 file"
refuses_missing() {
  local out
  ! out=$(cmake -S "$root" -B "$build" -DORVEX_SIGN_PKCS12="$work/none.p12" 2>&1) && grep -q "no such file" <<<"$out"
}
check "configuring refuses a PKCS#12 file that is not there" refuses_missing
# And the next build after the failures signs again.
configure "$keys/signer.p12"
logged cmake --build "$build" --target launcher >/dev/null
check "a build after the failures signs again" signed_ok

check "the password is in none of the build output" bash -c "! grep -qF -- '$password' '$log'"
check "the password is in no file of the build folder" bash -c "! grep -rqaF -- '$password' '$build'"
check "the cache has no password" bash -c "! grep -qi 'PASSWORD' '$build/CMakeCache.txt'"
[ "$status" = 0 ] && echo "Signing: all checks passed." || echo "Signing: some checks FAILED."
exit "$status"
