#!/usr/bin/env bash
# `vistrelle build` signing a stamped Windows module, on the build machine:
#
#   signed-stamp.sh <vistrelle> <frames folder> <clip.json> <work dir>
#
# With a throwaway chain and an offline time-stamping authority, the tool run
# with an empty PATH signs the module (osslsigncode from its usual place), the
# signature and the time stamp verify, and stripping the signature gives the
# unsigned stamp's bytes back. A wrong key fails with osslsigncode's message,
# and nothing the tool prints carries key material; nothing is written then.
set -euo pipefail
tool=$(readlink -m "$1") frames=$(readlink -m "$2") settings=$(readlink -m "$3") work=$(readlink -m "$4")
here=$(cd "$(dirname "$0")/../../windows" && pwd)
fail() { echo "FAILED: $*" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work/signed" "$work/plain" "$work/bad"
bash "$here/make-test-certs.sh" "$work/certs"
certs=$work/certs
name=$(/usr/bin/python3 -c 'import json, sys; print(json.load(open(sys.argv[1], encoding="utf-8"))["Name"])' "$settings")

sign=(--sign-cert "$certs/signer-chain.pem" --sign-key "$certs/signer.key"
      --sign-tsa-cert "$certs/tsa-chain.pem" --sign-tsa-key "$certs/tsa.key" --sign-tsa-time "$(date +%s)")
env PATH= "$tool" build -q --target windows --settings "$settings" "$frames" -o "$work/signed" "${sign[@]}" \
  >"$work/out" 2>&1 || { cat "$work/out"; fail "signed build"; }
module=$work/signed/$name.dll
bash "$here/verify-signature.sh" "$module" "$certs/ca.pem" "$certs/tsa-ca.pem" || fail "the signature does not verify"
env PATH= "$tool" build -q --target windows --settings "$settings" "$frames" -o "$work/plain" || fail "unsigned build"
osslsigncode remove-signature -in "$module" -out "$work/stripped.dll" >/dev/null
cmp "$work/stripped.dll" "$work/plain/$name.dll" || fail "the signed module is not the unsigned stamp plus a signature"
echo "ok: the signed stamp verifies and is the unsigned stamp plus its signature"
# inspect's line says what it found, signed or not.
grep -q '^  ok    signed  *the image carries a certificate table' <<<"$("$tool" inspect "$module")" || fail "inspect: signed"
grep -q '^  note  signed  *no certificate table$' <<<"$("$tool" inspect "$work/plain/$name.dll")" || fail "inspect: unsigned"

status=0
env PATH= "$tool" build --target windows --settings "$settings" "$frames" -o "$work/bad" \
  --sign-cert "$certs/signer-chain.pem" --sign-key "$certs/signer-chain.pem" >"$work/bad.out" 2>&1 || status=$?
[[ $status == 1 ]] || { cat "$work/bad.out"; fail "a wrong key exited with $status"; }
grep -q "signing failed" "$work/bad.out" || { cat "$work/bad.out"; fail "no word of the failed signing"; }
grep -q -- "-----BEGIN\|PRIVATE KEY" "$work/bad.out" && fail "the tool printed key material"
for key in "$certs"/*.key; do
  body=$(sed -n 2p "$key")
  grep -qF -- "$body" "$work/bad.out" "$work/out" && fail "the tool printed part of $(basename "$key")"
done
[[ -z $(ls -A "$work/bad") ]] || fail "a failed signing left files behind: $(ls -A "$work/bad")"
echo "ok: a wrong key fails with osslsigncode's message, prints no key and writes nothing"
rm -rf "$certs"
