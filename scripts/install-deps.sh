#!/usr/bin/env bash
# Installs every Debian 12 package the build, the tests, the Windows cross-build,
# the fuzzers and the format check need. Run as root (or through sudo).
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config git
  clang-14 clang libclang-rt-14-dev
  liblzma-dev xz-utils libspng-dev libdeflate-dev libpng-dev zlib1g-dev
  libssl-dev mono-mcs
  nlohmann-json3-dev libcli11-dev libcairo2-dev libwebp-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  binutils file python3 python3-jsonschema python3-pil
  libgif-dev
  g++-mingw-w64-x86-64 gcc-mingw-w64-x86-64 binutils-mingw-w64-x86-64 libz-mingw-w64-dev wine64 dpkg-dev
  osslsigncode openssl python3-pefile locales
  lintian man-db mono-runtime
  libcpp-httplib-dev chromium chromium-driver python3-selenium fonts-wqy-microhei
  nodejs
  msitools wixl
  abigail-tools
  clang-format ccache
  strace
)
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y "${packages[@]}"
# npm comes with some builds of nodejs and conflicts with Debian's package there.
command -v npm >/dev/null || apt-get install -y npm

# From bookworm-backports: osslsigncode, because signing tests time-stamp
# offline with its -TSA-* options, which arrived in 2.6 (Debian 12 itself ships
# 2.5, its backports 2.9); and asmc-linux, which assembles the LZMA SDK's
# x86-64 decoder (nothing in Debian 12 proper reads its MASM syntax).
backports=()
osslsigncode --help 2>&1 | grep -q -- '-TSA-certs' || backports+=(osslsigncode)
if [[ $(dpkg --print-architecture) == amd64 ]] && ! command -v asmc >/dev/null; then
  backports+=(asmc-linux)
fi
if [[ ${#backports[@]} -gt 0 ]]; then
  cat > /etc/apt/sources.list.d/vistrelle-backports.sources <<'SRC'
Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm-backports
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  apt-get update
  apt-get install -y -t bookworm-backports "${backports[@]}"
fi

# Third-party source that no binary package ships: the LZMA SDK's decoder, into
# a cache outside the work tree (VISTRELLE_CACHE_DIR, default /var/cache/vistrelle).
bash "$(dirname "$0")/fetch-lzma-sdk.sh"
# cpp-httplib's single header for the Windows cross build of `vistrelle studio`.
bash "$(dirname "$0")/fetch-httplib.sh"

# The independent reader the Aseprite tests check their fixtures with (npm's
# ase-parser), into the same cache, never the work tree: `npm ci` installs
# exactly what tests/artwork/npm/package-lock.json pins, its hash checked.
cache=${VISTRELLE_CACHE_DIR:-/var/cache/vistrelle}
lock=$(dirname "$0")/../tests/artwork/npm/package-lock.json
if ! cmp -s "$lock" "$cache/npm/package-lock.json" || [[ ! -f $cache/npm/node_modules/ase-parser/package.json ]]; then
  rm -rf "$cache/npm"
  mkdir -p "$cache/npm"
  cp "$(dirname "$0")/../tests/artwork/npm/package.json" "$lock" "$cache/npm/"
  npm ci --prefix "$cache/npm" --no-audit --no-fund --ignore-scripts
fi
