#!/usr/bin/env bash
# Cross-builds the third-party libraries the Windows build needs and Debian has
# no mingw-w64 package of (liblzma, libspng, libdeflate, libpng, libwebp, giflib) as
# static libraries, from Debian's own source packages.
#
#   tools/windows/build-deps.sh <work dir>
#
# Leaves <work dir>/prefix with include/, lib/ and lib/pkgconfig/, ready for
# -DVISTRELLE_WINDOWS_DEPS. zlib comes from libz-mingw-w64-dev; nlohmann-json
# and CLI11 are header-only and linked in from the build machine's packages.
# The sources come through a private deb-src list for the machine's own
# suites, so the system's apt configuration stays as it is. A finished prefix
# is reused as long as this script is unchanged.
set -euo pipefail

work=${1:?usage: build-deps.sh <work dir>}
here=$(cd "$(dirname "$0")" && pwd)
toolchain=$here/../../cmake/mingw-w64-x86_64.cmake
triple=x86_64-w64-mingw32
mkdir -p "$work"
work=$(cd "$work" && pwd)
prefix=$work/prefix
stamp=$prefix/.built-by-$(sha256sum "$0" | cut -c1-16)
if [[ -f $stamp ]]; then
  echo "build-deps: $prefix is up to date"
  exit 0
fi
jobs=$(nproc)
log=$work/build.log
: >"$log"
step() { printf 'build-deps: %s\n' "$*"; }
run() { "$@" >>"$log" 2>&1 || { echo "build-deps: failed: $*" >&2; tail -40 "$log" >&2; exit 1; }; }

# ---- sources --------------------------------------------------------------
source "$here/../../scripts/debian-source.sh"
src=$work/src
rm -rf "$src" "$work/build" "$prefix"
mkdir -p "$work/build" "$prefix/include" "$prefix/lib/pkgconfig"
step "fetching Debian source packages"
packages=(xz-utils libspng libdeflate libpng1.6 libwebp giflib)
run debian_source_fetch "$work/apt" "$src" "${packages[@]}"
srcdir() { find "$src" -mindepth 1 -maxdepth 1 -type d -name "$1-*" | head -1; }

cmake_build() {  # <name> <source dir> <target> [cmake args...]
  local name=$1 dir=$2 target=$3
  shift 3
  run cmake -S "$dir" -B "$work/build/$name" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON "$@"
  run cmake --build "$work/build/$name" -j "$jobs" --target "$target"
}

pc() {  # <name> <version> <libs> [cflags] [required packages]
  cat >"$prefix/lib/pkgconfig/$1.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: $1
Description: $1, static, cross-built for $triple
Version: $2
Requires: ${5:-}
Libs: -L\${libdir} $3
Cflags: -I\${includedir} ${4:-}
EOF
}

version_of() { basename "$1" | sed 's/.*-//'; }

libraries=(liblzma libdeflate libspng libpng libwebp giflib)

# ---- liblzma ---------------------------------------------------------------
build_liblzma() {
  xz=$(srcdir xz-utils)
  cmake_build xz "$xz" liblzma -DBUILD_SHARED_LIBS=OFF
  cp "$work/build/xz/liblzma.a" "$prefix/lib/"
  cp -r "$xz/src/liblzma/api/lzma.h" "$xz/src/liblzma/api/lzma" "$prefix/include/"
  pc liblzma "$(version_of "$xz")" "-llzma" "-DLZMA_API_STATIC"
  step "liblzma built"
}

# ---- libdeflate ------------------------------------------------------------
build_libdeflate() {
  deflate=$(srcdir libdeflate)
  run make -C "$deflate" -j "$jobs" CC="$triple-gcc-posix" AR="$triple-ar" libdeflatestatic.lib
  cp "$deflate/libdeflatestatic.lib" "$prefix/lib/libdeflate.a"
  cp "$deflate/libdeflate.h" "$prefix/include/"
  pc libdeflate "$(version_of "$deflate")" "-ldeflate"
  step "libdeflate built"
}

# ---- libspng ----------------------------------------------------------------
# (its CMake file needs the shared target defined; only the static one is built)
build_libspng() {
  spng=$(srcdir libspng)
  cmake_build spng "$spng" spng_static -DSPNG_SHARED=ON -DSPNG_STATIC=ON -DBUILD_EXAMPLES=OFF
  cp "$work/build/spng/libspng_static.a" "$prefix/lib/libspng.a"
  cp "$spng/spng/spng.h" "$prefix/include/"
  pc spng "$(version_of "$spng")" "-lspng -lz" "-DSPNG_STATIC"
  step "libspng built"
}

# ---- libpng -----------------------------------------------------------------
build_libpng() {
  png=$(srcdir libpng1.6)
  cmake_build png "$png" png_static -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
    -DPNG_EXECUTABLES=OFF -DPNG_HARDWARE_OPTIMIZATIONS=ON
  cp "$work/build/png/libpng16.a" "$prefix/lib/libpng16.a"
  cp "$png/png.h" "$png/pngconf.h" "$work/build/png/pnglibconf.h" "$prefix/include/"
  pc libpng "$(version_of "$png")" "-lpng16 -lz"
  step "libpng built"
}

# ---- libwebp ----------------------------------------------------------------
# The library, its muxer (the tool's animated previews) and its demuxer
# (pack reading animated WebP); no programs.
build_libwebp() {
  webp=$(srcdir libwebp)
  cmake_build webp "$webp" libwebpmux -DBUILD_SHARED_LIBS=OFF -DWEBP_BUILD_ANIM_UTILS=OFF \
    -DWEBP_BUILD_CWEBP=OFF -DWEBP_BUILD_DWEBP=OFF -DWEBP_BUILD_GIF2WEBP=OFF -DWEBP_BUILD_IMG2WEBP=OFF \
    -DWEBP_BUILD_VWEBP=OFF -DWEBP_BUILD_WEBPINFO=OFF -DWEBP_BUILD_WEBPMUX=OFF -DWEBP_BUILD_EXTRAS=OFF
  run cmake --build "$work/build/webp" -j "$jobs" --target webpdemux
  cp "$work/build/webp/libwebp.a" "$work/build/webp/libwebpmux.a" "$work/build/webp/libwebpdemux.a" "$prefix/lib/"
  mkdir -p "$prefix/include/webp"
  cp "$webp"/src/webp/{types,encode,decode,mux,mux_types,demux}.h "$prefix/include/webp/"
  pc libwebp "$(version_of "$webp")" "-lwebp"
  pc libwebpmux "$(version_of "$webp")" "-lwebpmux" "" libwebp
  pc libwebpdemux "$(version_of "$webp")" "-lwebpdemux" "" libwebp
  step "libwebp built"
}

# ---- giflib -------------------------------------------------------------------
# The library's own sources only (its Makefile builds programs and documents too).
build_giflib() {
  gif=$(srcdir giflib)
  mkdir -p "$work/build/gif"
  local objects=()
  for source in dgif_lib egif_lib gifalloc gif_err gif_font gif_hash openbsd-reallocarray; do
    run "$triple-gcc-posix" -O2 -c "$gif/$source.c" -o "$work/build/gif/$source.o"
    objects+=("$work/build/gif/$source.o")
  done
  run "$triple-ar" rcs "$prefix/lib/libgif.a" "${objects[@]}"
  cp "$gif/gif_lib.h" "$prefix/include/"
  step "giflib built"
}

# The libraries need nothing of each other: they all build at once, each with
# its own log.
step "building ${libraries[*]}"
pids=()
for lib in "${libraries[@]}"; do
  (log=$work/build-$lib.log; : >"$log"; "build_$lib") &
  pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
[[ $failed == 0 ]] || exit 1

# ---- zlib ------------------------------------------------------------------
# From libz-mingw-w64-dev. Its directory also holds the import library of a
# zlib DLL, which CMake would prefer; beside the others only the static one.
zlib=/usr/$triple/lib/libz.a
[[ -f $zlib ]] || { echo "build-deps: $zlib missing (package libz-mingw-w64-dev)" >&2; exit 1; }
ln -sfn "$zlib" "$prefix/lib/libz.a"

# ---- header-only libraries --------------------------------------------------
# Architecture-independent headers and CMake package files, shared with the
# build machine's packages.
step "nlohmann-json and CLI11 (header-only)"
ln -sfn /usr/include/nlohmann "$prefix/include/nlohmann"
ln -sfn /usr/include/CLI "$prefix/include/CLI"
for config in nlohmann_json CLI11; do
  dir=$(dirname "$(find /usr/share/cmake /usr/lib/cmake /usr/share/*/cmake /usr/lib/x86_64-linux-gnu/cmake \
    -name "${config}Config.cmake" 2>/dev/null | head -1)")
  [[ -n $dir && $dir != . ]] || { echo "build-deps: no CMake package for $config" >&2; exit 1; }
  mkdir -p "$prefix/share/cmake"
  cp -r "$dir" "$prefix/share/cmake/$config"
done

touch "$stamp"
step "done: $prefix"
