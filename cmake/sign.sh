#!/usr/bin/env bash
# Signs an exe in place: Authenticode, SHA-256, with an optional RFC 3161 time stamp.
#   sign.sh <osslsigncode> <timestamp url or ""> <exe> pkcs12 <file.p12>
#   sign.sh <osslsigncode> <timestamp url or ""> <exe> pkcs11 <module> <key uri> <cert uri or file>
# The password (ORVEX_SIGN_PASSWORD) or the token's PIN (ORVEX_SIGN_PIN) reaches osslsigncode
# through a pipe, never on a command line or in a file. Whatever goes wrong, the exe is removed:
# no unsigned file stays under the name of a signed one, and the next build links and signs it again.
set -uo pipefail
tool=$1 ts_url=$2 exe=$3 kind=$4
out=$exe.signing
trap 'rm -f "$exe" "$out"; exit 1' INT TERM HUP
fail() {
  rm -f "$exe" "$out"
  echo "error: $(basename "$exe") is not signed, and was removed: $*" >&2
  exit 1
}

case $kind in
  pkcs12)
    p12=$5 secret_name=ORVEX_SIGN_PASSWORD
    [ -n "${ORVEX_SIGN_PASSWORD+set}" ] || fail "set the PKCS#12 file's password in ORVEX_SIGN_PASSWORD"
    [ -r "$p12" ] && [ -f "$p12" ] || fail "cannot read the PKCS#12 file $p12"
    args=(sign -pkcs12 "$p12")
    refused="PKCS#12\|PKCS12" refusal="cannot open $p12: wrong password, or not a PKCS#12 file" ;;
  pkcs11)
    module=$5 key=$6 cert=$7 secret_name=ORVEX_SIGN_PIN
    [ -n "${ORVEX_SIGN_PIN+set}" ] || fail "set the token's PIN in ORVEX_SIGN_PIN"
    [ -r "$module" ] && [ -f "$module" ] || fail "cannot read the PKCS#11 module $module"
    args=(sign -pkcs11module "$module" -key "$key")
    case $cert in
      pkcs11:*) args+=(-pkcs11cert "$cert") ;;
      *) [ -r "$cert" ] && [ -f "$cert" ] || fail "cannot read the certificate file $cert"
         args+=(-certs "$cert") ;;
    esac
    refused="PIN incorrect\|PIN_INCORRECT\|PIN_LEN_RANGE\|PIN_LOCKED" refusal="the token refused the PIN in ORVEX_SIGN_PIN" ;;
  *) fail "unknown key source '$kind'" ;;
esac
args+=(-h sha256 -n "ORVEX launcher")
[ -z "$ts_url" ] || args+=(-ts "$ts_url")
echo "Signing $(basename "$exe"): $(basename "$tool") $(printf '%q ' "${args[@]}")-readpass <pipe> -in $exe -out $out"
rm -f "$out"
log=$("$tool" "${args[@]}" -readpass <(printf '%s' "${!secret_name}") -in "$exe" -out "$out" 2>&1)
status=$?
if [ "$status" != 0 ] || [ ! -s "$out" ]; then
  [ -z "$log" ] || printf '%s\n' "$log" >&2
  if grep -q "$refused" <<<"$log"; then
    reason=$refusal
  elif [ "$kind" = pkcs11 ] && grep -q "load 'pkcs11' engine" <<<"$log"; then
    reason="osslsigncode has no pkcs11 engine (install libengine-pkcs11-openssl)"
  elif [ "$kind" = pkcs11 ] && grep -q "Failed to read key or certificates" <<<"$log"; then
    reason="cannot read the key $key or the certificate $cert through $module"
  elif [ -n "$ts_url" ] && grep -qi "timestamp" <<<"$log"; then
    reason="no time stamp from $ts_url"
  else
    reason="osslsigncode failed"
  fi
  fail "$reason"
fi
mv -f "$out" "$exe" || fail "cannot replace $exe"
echo "Signed $exe"
