#!/usr/bin/env bash
# Installs every Debian 12 package the build, the tests, the Windows cross-build
# and the fuzzers need. Run as root (or through sudo).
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
)
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y "${packages[@]}"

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
