#!/usr/bin/env bash
# Authenticode signing from a token through PKCS#11: SoftHSM holds a throwaway key and its
# certificate, from a CA made here by openssl; a local time-stamp server stands in for a public one.
# - a signed build: osslsigncode verify -CAfile accepts launcher.exe, with the certificate read
#   from the token or from a file, and it is the unsigned build's bytes once the signature is removed;
# - the archive: refused while the signature has no time stamp; with one, its launcher.exe still
#   verifies after the certificate has expired, where one without a time stamp no longer does;
# - builds that must fail, each with its message and with no launcher.exe left behind, and
#   settings that configuring refuses;
# - the PIN shows in no build output and in no file of the build folder, the cache included.
#   tests/release/signing-pkcs11.sh [work folder]   (default: build/signing-pkcs11, made anew)
set -eEuo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:-$root/build/signing-pkcs11}
rm -rf "$work"
mkdir -p "$work/keys/tokens"
keys=$work/keys build=$work/build log=$work/output.log
exe=$build/bin/launcher.exe
pin="orvex-pin-$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
so_pin="orvex-so-$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
module=$(find /usr/lib -name libsofthsm2.so -path '*softhsm*' 2>/dev/null | head -n1)
[ -n "$module" ] || { echo "FAILED: no SoftHSM module (bash .ci/install-deps)"; exit 1; }
# The module finds its token store here, in the builds too.
export SOFTHSM2_CONF=$keys/softhsm2.conf
key_uri="pkcs11:token=orvex-test;object=signer;type=private"
cert_uri="pkcs11:token=orvex-test;object=signer;type=cert"
tsa_pid=
stop_tsa() { [ -z "$tsa_pid" ] || kill "$tsa_pid" 2>/dev/null || true; }
trap stop_tsa EXIT
trap 'echo "FAILED: the step at line $LINENO of $(basename "$0") failed; see $log" >&2' ERR
status=0
source "$root/tests/release/signing-common.sh"
not() { ! "$@"; }
# CMake wraps its messages: a message is looked for with the lines joined.
says() { tr -s ' \n' ' ' <<<"$2" | grep -qF -- "$1"; }

make_keys() {
  cd "$keys"
  make_ca_and_signer
  cat signer.pem ca.pem >chain.pem
  # The key goes into the token and leaves the disk: the build can reach it only through the module.
  printf '%s\n' "directories.tokendir = $keys/tokens" "objectstore.backend = file" "log.level = ERROR" >softhsm2.conf
  softhsm2-util --init-token --free --label orvex-test --so-pin "$so_pin" --pin "$pin"
  openssl pkcs8 -topk8 -nocrypt -in signer.key -out signer.p8
  softhsm2-util --import signer.p8 --token orvex-test --label signer --id 01 --pin "$pin"
  openssl x509 -in signer.pem -outform der -out signer.der
  pkcs11-tool --module "$module" --token-label orvex-test --login --pin "$pin" \
    --write-object signer.der --type cert --id 01 --label signer
  rm signer.key signer.p8
  # The time-stamp authority, with the config of `openssl ts -reply`.
  openssl req -x509 -newkey rsa:2048 -nodes -keyout tsa.key -out tsa.pem -days 2 -subj "/CN=ORVEX throwaway TSA" \
    -addext "basicConstraints=critical,CA:FALSE" -addext "keyUsage=critical,digitalSignature" \
    -addext "extendedKeyUsage=critical,timeStamping"
  echo 01 >tsa.serial
  printf '%s\n' "[ tsa ]" "default_tsa = tsa_config" "[ tsa_config ]" "serial = $keys/tsa.serial" \
    "signer_cert = $keys/tsa.pem" "signer_key = $keys/tsa.key" "signer_digest = sha256" \
    "default_policy = 1.3.6.1.4.1.55555.1" "digests = sha256, sha384, sha512" "ess_cert_id_alg = sha256" >ts.cnf
  cd - >/dev/null
}
make_keys >"$work/keys.log" 2>&1 || { cat "$work/keys.log"; exit 1; }

python3 "$root/tests/release/tsa.py" "$keys/ts.cnf" "$work/tsa.port" 2>"$work/tsa.log" &
tsa_pid=$!
for _ in $(seq 50); do [ -s "$work/tsa.port" ] && break; sleep 0.1; done
[ -s "$work/tsa.port" ] || { echo "FAILED: the local time-stamp server did not start"; cat "$work/tsa.log"; exit 1; }
tsa_url=http://127.0.0.1:$(cat "$work/tsa.port")/

configure() {  # key uri, certificate (uri or file), timestamp url; no key uri: unsigned
  local settings=(-DORVEX_SIGN_PKCS11_MODULE= -DORVEX_SIGN_PKCS11_KEY= -DORVEX_SIGN_PKCS11_CERT=)
  [ -z "$1" ] || settings=(-DORVEX_SIGN_PKCS11_MODULE="$module" -DORVEX_SIGN_PKCS11_KEY="$1" -DORVEX_SIGN_PKCS11_CERT="$2")
  logged cmake --preset mingw -S "$root" -B "$build" -DORVEX_SIGN_PKCS12= "${settings[@]}" -DORVEX_SIGN_TIMESTAMP_URL="${3:-}" >/dev/null
}
verified() {  # exe, then what osslsigncode verify is given besides the CA
  osslsigncode verify -CAfile "$keys/ca.pem" -in "$1" "${@:2}" >"$work/verify.log" 2>&1
}
sha256_digest() { grep -q "Message digest algorithm *: SHA256" "$work/verify.log"; }
unsigned_inside() {
  rm -f "$work/removed.exe"
  osslsigncode remove-signature -in "$1" -out "$work/removed.exe" >/dev/null && cmp "$work/removed.exe" "$work/unsigned.exe"
}
# After the certificates of this run have expired (2 days).
expired=$(($(date +%s) + 5 * 86400))

# The unsigned build first, whose bytes the signature must leave as they are.
configure ""
logged cmake --build "$build" --target launcher >/dev/null
cp "$exe" "$work/unsigned.exe"

# The PIN is in the environment from here on, configuring included.
export ORVEX_SIGN_PIN=$pin
for cert in "$cert_uri" "$keys/chain.pem"; do
  what="the certificate from $([ "$cert" = "$cert_uri" ] && echo "the token" || echo "a file")"
  configure "$key_uri" "$cert"
  logged cmake --build "$build" --target launcher >/dev/null
  check "$what: osslsigncode verify -CAfile accepts the signed launcher.exe" verified "$exe"
  check "$what: its digest is SHA-256" sha256_digest
  check "$what: without its signature, it is the unsigned build, byte for byte" unsigned_inside "$exe"
done
check "the signed launcher.exe is still a GUI PE32 with system imports only" bash "$root/tests/win/check-exe.sh" "$exe"
cp "$exe" "$work/untimestamped.exe"
check "without a time stamp, the signature fails once the certificate has expired" \
  not verified "$work/untimestamped.exe" -time "$expired"

# The archive. CPack is what the package target runs once everything is built.
package() { (cd "$build" && cpack --config CPackConfig.cmake -B "$work/package") >"$work/cpack.log" 2>&1; }
zip=$work/package/$(sed -n 's/^set(CPACK_PACKAGE_FILE_NAME "\(.*\)")$/\1/p' "$build/CPackConfig.cmake").zip
rm -rf "$work/package"
check "the archive is refused while the signature has no time stamp" not package
check "the refusal says why" says "signed without a time stamp; set ORVEX_SIGN_TIMESTAMP_URL" "$(cat "$work/cpack.log")"
check "the refused archive is not written" test ! -e "$zip"
configure "$key_uri" "$cert_uri" "$tsa_url"
logged cmake --build "$build" --target launcher >/dev/null
package || cat "$work/cpack.log"
mkdir -p "$work/unpacked" && (cd "$work/unpacked" && cmake -E tar xf "$zip")
check "with a time stamp, the archive is written with the signed launcher.exe" cmp "$exe" "$work/unpacked/launcher.exe"
check "the archive's launcher.exe verifies, its time stamp included" \
  verified "$work/unpacked/launcher.exe" -TSA-CAfile "$keys/tsa.pem"
check "its time stamp comes from the time-stamp server" grep -q "Timestamp Server Signature verification: ok" "$work/verify.log"
check "with its time stamp, it still verifies after the certificate has expired" \
  verified "$work/unpacked/launcher.exe" -TSA-CAfile "$keys/tsa.pem" -time "$expired"
check "without its signature, the archive's launcher.exe is the unsigned build" unsigned_inside "$work/unpacked/launcher.exe"

# Builds that fail: a case, what its build is given, and what its message must say.
# Each starts without launcher.exe, so that the build links and signs it.
fails() {  # name, key uri ("=" keeps the configuration), PIN ("-" for none), message, environment...
  local name=$1 key=$2 with_pin=$3 message=$4 out
  [ "$key" = = ] || configure "$key" "$cert_uri"
  rm -f "$exe"
  if [ "$with_pin" = - ]; then
    out=$(unset ORVEX_SIGN_PIN; env "${@:5}" cmake --build "$build" --target launcher 2>&1) && { echo "FAILED: $name: built"; status=1; }
  else
    out=$(ORVEX_SIGN_PIN=$with_pin env "${@:5}" cmake --build "$build" --target launcher 2>&1) && { echo "FAILED: $name: built"; status=1; }
  fi
  printf '%s\n' "$out" >>"$log"
  check "$name: the build says \"$message\"" grep -qF -- "$message" <<<"$out"
  check "$name: no launcher.exe is left" test ! -e "$exe" -a ! -e "$exe.signing"
}
fails "wrong PIN" "$key_uri" "wrong-$pin" "the token refused the PIN in ORVEX_SIGN_PIN"
fails "no PIN" = - "set the token's PIN in ORVEX_SIGN_PIN"
fails "no such key in the token" "pkcs11:token=orvex-test;object=none;type=private" "$pin" \
  "cannot read the key pkcs11:token=orvex-test;object=none;type=private"
fails "no pkcs11 engine" "$key_uri" "$pin" "osslsigncode has no pkcs11 engine" OPENSSL_ENGINES="$work/none"

# Settings that configuring refuses: a case, its settings, and what the message must say.
refuses() {
  local name=$1 message=$2 out
  if out=$(cmake -S "$root" -B "$build" "${@:3}" 2>&1); then
    echo "FAILED: $name: configured"; status=1
  fi
  check "configuring refuses $name" says "$message" "$out"
}
refuses "a PIN in the key's URI" "ORVEX_SIGN_PKCS11_KEY holds a PIN" -DORVEX_SIGN_PKCS11_KEY="$key_uri;pin-value=1234"
refuses "a PIN in the certificate's URI" "ORVEX_SIGN_PKCS11_CERT holds a PIN" \
  -DORVEX_SIGN_PKCS11_KEY="$key_uri" -DORVEX_SIGN_PKCS11_CERT="$cert_uri?pin-source=file:/tmp/pin"
refuses "a key that is not a pkcs11: URI" "ORVEX_SIGN_PKCS11_KEY must be a pkcs11: URI" \
  -DORVEX_SIGN_PKCS11_CERT="$cert_uri" -DORVEX_SIGN_PKCS11_KEY="$keys/ca.key"
refuses "a certificate file that is not there" "ORVEX_SIGN_PKCS11_CERT: no such file" \
  -DORVEX_SIGN_PKCS11_KEY="$key_uri" -DORVEX_SIGN_PKCS11_CERT="$work/none.pem"
refuses "a module that is not there" "ORVEX_SIGN_PKCS11_MODULE: no such file" \
  -DORVEX_SIGN_PKCS11_CERT="$cert_uri" -DORVEX_SIGN_PKCS11_MODULE="$work/none.so"
refuses "a PKCS#12 file and a token at once" "are both set; sign from one of them" \
  -DORVEX_SIGN_PKCS11_MODULE="$module" -DORVEX_SIGN_PKCS12="$keys/ca.pem"

# And the next build after the failures signs again.
configure "$key_uri" "$cert_uri"
logged cmake --build "$build" --target launcher >/dev/null
check "a build after the failures signs again" verified "$exe"

check "the PIN is in none of the build output" bash -c "! grep -qF -- '$pin' '$log' '$work/cpack.log'"
check "the PIN is in no file of the build folder" bash -c "! grep -rqaF -- '$pin' '$build'"
check "the cache has no PIN" bash -c "! grep -q 'ORVEX_SIGN_PIN' '$build/CMakeCache.txt'"
[ "$status" = 0 ] && echo "Signing from a token: all checks passed." || echo "Signing from a token: some checks FAILED."
exit "$status"
