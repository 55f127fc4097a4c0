#!/usr/bin/env bash
# Fetches the LZMA SDK's decoder (C source and its x86-64 assembly) and its
# encoder (with the two-thread match finder) from Debian's 7zip source package
# into a cache outside the work tree, where CMake looks for it
# (VISTRELLE_LZMA_SDK_DIR). No Debian package ships either as a library.
#
#   scripts/fetch-lzma-sdk.sh [cache dir]
#
# The cache dir defaults to $VISTRELLE_CACHE_DIR, else /var/cache/vistrelle;
# the files land in <cache dir>/lzma-sdk. A complete copy is kept as it is.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache=${1:-${VISTRELLE_CACHE_DIR:-/var/cache/vistrelle}}
dest=$cache/lzma-sdk
files=(C/LzmaDec.c C/LzmaDec.h C/7zTypes.h C/Precomp.h C/Compiler.h C/7zVersion.h
       Asm/x86/LzmaDecOpt.asm Asm/x86/7zAsm.asm
       C/LzmaEnc.c C/LzmaEnc.h C/LzFind.c C/LzFind.h C/LzFindMt.c C/LzFindMt.h C/LzFindOpt.c
       C/LzHash.h C/Threads.c C/Threads.h C/CpuArch.c C/CpuArch.h C/7zWindows.h)

complete=1
for f in "${files[@]}"; do [[ -f $dest/$f ]] || complete=0; done
if [[ $complete == 1 ]]; then
  echo "fetch-lzma-sdk: $dest is complete"
  exit 0
fi

source "$here/debian-source.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
log=$work/fetch.log
debian_source_fetch "$work/apt" "$work/src" 7zip >"$log" 2>&1 || {
  echo "fetch-lzma-sdk: fetching Debian's 7zip source failed" >&2
  tail -20 "$log" >&2
  exit 1
}
tree=$(find "$work/src" -mindepth 1 -maxdepth 1 -type d -name '7zip-*' | head -1)
# Staged beside the cache and moved into place whole, so that a broken run
# never leaves a half copy that looks complete.
mkdir -p "$cache"
stage=$(mktemp -d "$cache/.lzma-sdk.XXXXXX")
for f in "${files[@]}"; do
  install -D -m 644 "$tree/$f" "$stage/$f"
done
install -m 644 "$tree/debian/copyright" "$stage/copyright"
basename "$tree" | sed 's/^7zip-//' >"$stage/DEBIAN-VERSION"
chmod 755 "$stage"
rm -rf "$dest"
mv "$stage" "$dest"
echo "fetch-lzma-sdk: $dest from 7zip $(cat "$dest/DEBIAN-VERSION")"
