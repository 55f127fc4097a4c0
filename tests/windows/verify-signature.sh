#!/usr/bin/env bash
# Verifies a signed Windows image: the Authenticode signature against <ca>,
# SHA-256 digests that match the file, and an RFC 3161 time stamp that
# verifies against <tsa ca>. osslsigncode's exit status alone does not tell
# a failed time-stamp check, so its report is read line by line.
#
#   verify-signature.sh [--tampered] <image> <ca> <tsa ca>
#
# --tampered checks a copy with one byte changed, which must fail.
set -euo pipefail
tampered=0
if [[ ${1:-} == --tampered ]]; then tampered=1; shift; fi
file=${1:?usage: verify-signature.sh [--tampered] <image> <ca> <tsa ca>}
ca=${2:?}
tsa_ca=${3:?}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [[ $tampered == 1 ]]; then
  "$0" "$file" "$ca" "$tsa_ca" >"$work/report" 2>&1 ||
    { cat "$work/report"; echo "FAILED: the unchanged file does not verify"; exit 1; }
  cp "$file" "$work/tampered.dll"
  middle=$(( $(stat -c %s "$file") / 2 ))
  byte=$(od -An -tu1 -j "$middle" -N1 "$file" | tr -d ' ')
  printf "$(printf '\\%03o' $(( (byte + 1) % 256 )))" |
    dd of="$work/tampered.dll" bs=1 seek="$middle" conv=notrunc status=none
  if "$0" "$work/tampered.dll" "$ca" "$tsa_ca" >"$work/report" 2>&1; then
    cat "$work/report"; echo "FAILED: a changed byte goes unnoticed"; exit 1
  fi
  grep -q "FAILED: the signed digest is the file's" "$work/report" ||
    { cat "$work/report"; echo "FAILED: the changed byte is not what failed"; exit 1; }
  echo "ok: a copy with one byte changed fails verification on its digest"
  exit 0
fi
failed=0
check() {  # <status> <what>
  if [[ $1 == 0 ]]; then echo "ok: $2"; else echo "FAILED: $2"; failed=1; fi
}
has() { grep -Eq "$1" <<<"$report"; echo $?; }

verified=0
report=$(osslsigncode verify -in "$file" -CAfile "$ca" -TSA-CAfile "$tsa_ca" 2>&1) || verified=1
check $verified "osslsigncode verify"
check "$(has '^Signature verification: ok')" "the signature verifies against the test root"
check "$(has '^Timestamp Server Signature verification: ok')" "the time stamp verifies against its root"
# The file names osslsigncode echoes are left out: a folder may be called "errors".
check "$(! grep -Ev '^(CAfile|TSA.s certificates file):' <<<"$report" | grep -Eqi 'verification: failed|error'; echo $?)" \
  "no failed verification or error"
check "$(has '^Message digest algorithm *: SHA256')" "SHA-256 file digest"
current=$(sed -n 's/^Current message digest *: *\([0-9A-F]*\).*/\1/p' <<<"$report")
calculated=$(sed -n 's/^Calculated message digest *: *\([0-9A-F]*\).*/\1/p' <<<"$report")
check "$([[ ${#current} == 64 && $current == "$calculated" ]]; echo $?)" "the signed digest is the file's"

# The time stamp is an RFC 3161 counter-signature (a TSTInfo token under the
# RFC 3161 attribute), not a legacy Authenticode one.
osslsigncode extract-signature -pem -in "$file" -out "$work/signature.pem" >/dev/null 2>&1
objects=$(openssl asn1parse -in "$work/signature.pem" 2>/dev/null | grep 'OBJECT' || true)
check "$(grep -q ':1.3.6.1.4.1.311.3.3.1$' <<<"$objects" && grep -q ':id-smime-ct-TSTInfo$' <<<"$objects"; echo $?)" \
  "an RFC 3161 time-stamp token"

[[ $failed == 0 ]] || printf '%s\n' "$report"
exit "$failed"
