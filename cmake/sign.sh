#!/usr/bin/env bash
# Signs an exe in place: Authenticode, SHA-256, with an optional RFC 3161 time stamp.
#   sign.sh <osslsigncode> <file.p12> <timestamp url or ""> <exe>
# The password comes from ORVEX_SIGN_PASSWORD and reaches osslsigncode through a pipe, never
# on a command line or in a file. Whatever goes wrong, the exe is removed: no unsigned file
# stays under the name of a signed one, and the next build links and signs it again.
set -uo pipefail
tool=$1 p12=$2 ts_url=$3 exe=$4
out=$exe.signing
trap 'rm -f "$exe" "$out"; exit 1' INT TERM HUP
fail() {
  rm -f "$exe" "$out"
  echo "error: $(basename "$exe") is not signed, and was removed: $*" >&2
  exit 1
}

[ -n "${ORVEX_SIGN_PASSWORD+set}" ] || fail "set the PKCS#12 file's password in ORVEX_SIGN_PASSWORD"
[ -r "$p12" ] && [ -f "$p12" ] || fail "cannot read the PKCS#12 file $p12"
args=(sign -pkcs12 "$p12" -h sha256 -n "ORVEX launcher")
[ -z "$ts_url" ] || args+=(-ts "$ts_url")
echo "Signing $(basename "$exe"): $(basename "$tool") $(printf '%q ' "${args[@]}")-readpass <pipe> -in $exe -out $out"
rm -f "$out"
log=$("$tool" "${args[@]}" -readpass <(printf '%s' "$ORVEX_SIGN_PASSWORD") -in "$exe" -out "$out" 2>&1)
status=$?
if [ "$status" != 0 ] || [ ! -s "$out" ]; then
  [ -z "$log" ] || printf '%s\n' "$log" >&2
  if grep -q "PKCS#12\|PKCS12" <<<"$log"; then
    reason="cannot open $p12: wrong password, or not a PKCS#12 file"
  elif [ -n "$ts_url" ] && grep -qi "timestamp" <<<"$log"; then
    reason="no time stamp from $ts_url"
  else
    reason="osslsigncode failed"
  fi
  fail "$reason"
fi
mv -f "$out" "$exe" || fail "cannot replace $exe"
echo "Signed $exe"
