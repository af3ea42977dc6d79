# What the signing tests share, sourced by them: a check that records a failure and goes on, a
# log of the builds' output, and a throwaway CA with a code-signing certificate.
# The caller sets status=0 and log first.
check() { if "${@:2}"; then echo "ok: $1"; else echo "FAILED: $1"; status=1; fi; }
# Runs a command with its output shown and kept in the log.
logged() { "$@" 2>&1 | tee -a "$log"; }

# In the current folder: ca.pem, ca.key, signer.pem and signer.key, valid for 2 days.
make_ca_and_signer() {
  openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=ORVEX throwaway CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
  openssl req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr -subj "/CN=ORVEX throwaway signer/O=Volcor"
  printf '%s\n' "basicConstraints=critical,CA:FALSE" "keyUsage=critical,digitalSignature" \
    "extendedKeyUsage=codeSigning" >signer.ext
  openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile signer.ext -out signer.pem
}
