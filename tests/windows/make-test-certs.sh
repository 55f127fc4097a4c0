#!/usr/bin/env bash
# Makes a throwaway certificate chain for the signing tests, in <dir>:
#   ca.pem              a test root
#   signer.pem/.key     a code-signing certificate under it (chain in signer-chain.pem)
#   tsa-ca.pem          a separate test root for time stamps
#   tsa.pem/.key        a time-stamping certificate under it (chain in tsa-chain.pem)
# The keys are made here, for this run only, and never leave <dir>.
set -euo pipefail
dir=${1:?usage: make-test-certs.sh <dir>}
rm -rf "$dir"
mkdir -p "$dir"
chmod 700 "$dir"
cd "$dir"
umask 077
ossl() { openssl "$@" >/dev/null 2>&1 || { echo "make-test-certs: openssl $1 failed" >&2; exit 1; }; }

root() {  # <name> <subject>
  ossl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.pem" -days 3650 -subj "$2" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
}
leaf() {  # <name> <subject> <issuer> <extended key usage>
  ossl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "$2"
  printf 'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=critical,%s\nsubjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n' \
    "$4" >"$1.ext"
  ossl x509 -req -in "$1.csr" -CA "$3.pem" -CAkey "$3.key" -CAcreateserial -out "$1.pem" -days 3650 \
    -extfile "$1.ext"
  cat "$1.pem" "$3.pem" >"$1-chain.pem"
}

root ca "/CN=Vistrelle Test Root"
leaf signer "/CN=Vistrelle Test Code Signing" ca codeSigning
root tsa-ca "/CN=Vistrelle Test Time-Stamping Root"
leaf tsa "/CN=Vistrelle Test Time-Stamping Authority" tsa-ca timeStamping
rm -f ./*.csr ./*.ext ./*.srl
