#!/usr/bin/env bash
# Fetches cpp-httplib's single header (the whole library in one file) from
# Debian's cpp-httplib source package into a cache outside the work tree, for
# the Windows cross build of `vistrelle studio`: Debian ships the library
# built for this system only, split into a header and a shared library.
#
#   scripts/fetch-httplib.sh [cache dir]
#
# The cache dir defaults to $VISTRELLE_CACHE_DIR, else /var/cache/vistrelle;
# the header lands in <cache dir>/cpp-httplib/httplib.h.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache=${1:-${VISTRELLE_CACHE_DIR:-/var/cache/vistrelle}}
dest=$cache/cpp-httplib
if [[ -f $dest/httplib.h && -f $dest/DEBIAN-VERSION ]]; then
  echo "fetch-httplib: $dest is complete"
  exit 0
fi

source "$here/debian-source.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
log=$work/fetch.log
debian_source_fetch "$work/apt" "$work/src" cpp-httplib >"$log" 2>&1 || {
  echo "fetch-httplib: fetching Debian's cpp-httplib source failed" >&2
  tail -20 "$log" >&2
  exit 1
}
tree=$(find "$work/src" -mindepth 1 -maxdepth 1 -type d -name 'cpp-httplib-*' | head -1)
mkdir -p "$cache"
stage=$(mktemp -d "$cache/.cpp-httplib.XXXXXX")
install -m 644 "$tree/httplib.h" "$stage/httplib.h"
install -m 644 "$tree/debian/copyright" "$stage/copyright"
basename "$tree" | sed 's/^cpp-httplib-//' >"$stage/DEBIAN-VERSION"
chmod 755 "$stage"
rm -rf "$dest"
mv "$stage" "$dest"
echo "fetch-httplib: $dest from cpp-httplib $(cat "$dest/DEBIAN-VERSION")"
