#!/usr/bin/env bash
# Cross-builds the Windows module and tests it under Wine.
#
#   tests/windows/run.sh <native build dir> [<windows build dir>]
#
# The native build provides the packer (bin/vistrelle). The Windows build
# (default: build-windows beside the sources) gets the cross-built third-party
# libraries, the converter DLL, the default module, the tool and the test
# host. The tests run twice: on the unsigned module, then after the build has
# signed it with a throwaway certificate chain and an offline RFC 3161 time
# stamp (the installer's round trip only the first time). Last, it packs the
# Windows kit (CPack ZIP) into <windows build>/packages.
# Any missing tool is a failure, never a skip.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
native=${1:?usage: run.sh <native build dir> [<windows build dir>]}
native=$(cd "$native" && pwd)
build=${2:-$root/build-windows}
mkdir -p "$build"
build=$(cd "$build" && pwd)
log() { printf '\n--- windows: %s\n' "$*"; }
fail() { echo "windows: FAILED: $*" >&2; exit 1; }

log "checking the tools"
need=(x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-windres
      /usr/lib/wine/wine64 /usr/lib/wine/wineserver64 osslsigncode openssl localedef iconv
      apt-get dpkg-source cmake ninja make /usr/bin/python3 wixl msibuild)
for tool in "${need[@]}"; do
  command -v "$tool" >/dev/null || fail "$tool is missing (see tests/windows/README.md for the packages)"
done
/usr/bin/python3 -c 'import pefile' 2>/dev/null || fail "python3-pefile is missing"
sign_help=$(osslsigncode sign --help 2>&1 || true)
grep -q -- '-TSA-certs' <<<"$sign_help" ||
  fail "osslsigncode has no built-in time-stamping authority (-TSA-certs): 2.6 or later is needed"
for locale in zh_TW en_US; do
  [[ -f /usr/share/i18n/locales/$locale ]] || fail "locale source $locale is missing (package locales)"
done
packer=$native/bin/vistrelle
[[ -x $packer ]] || fail "no native packer at $packer"

log "third-party libraries for mingw-w64"
bash "$root/tools/windows/build-deps.sh" "$build/deps"

configure() {  # [cmake -D settings...]
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DVISTRELLE_WINDOWS_DEPS="$build/deps/prefix" -DVISTRELLE_HOST_PACKER="$packer" \
    -DVISTRELLE_BUILD_TESTS=OFF -DVISTRELLE_BUILD_BENCH=OFF -DVISTRELLE_BUILD_FUZZ=OFF \
    -DVISTRELLE_WERROR=ON "$@" >"$build/configure.log" 2>&1 || { cat "$build/configure.log"; fail "configure"; }
}
run_tests() {  # <label> [ctest options]
  ctest --test-dir "$build/tests/windows" --output-on-failure -j 4 "${@:2}" || fail "Windows tests ($1)"
}

# A fresh Wine prefix for this run, shared by every test of it.
rm -rf "$build/wine"
signing_off=(-DVISTRELLE_SIGN_CERT= -DVISTRELLE_SIGN_KEY= -DVISTRELLE_SIGN_TSA_CERT= -DVISTRELLE_SIGN_TSA_KEY=
             -DVISTRELLE_SIGN_TSA_TIME= -DVISTRELLE_SIGN_TEST_CA= -DVISTRELLE_SIGN_TEST_TSA_CA=)

log "cross build (unsigned)"
configure "${signing_off[@]}"
cmake --build "$build" -j "$(nproc)" || fail "cross build"
log "tests on the unsigned module"
run_tests unsigned

log "stamping again gives the same bytes"
module=$(find "$build/bin" -maxdepth 1 -name '*.dll' ! -name Morvane.dll ! -name 'vistrelle-module-*' -print -quit)
[[ -n $module ]] || fail "no module in $build/bin"
before=$(sha256sum "$module" | cut -d' ' -f1)
rm -f "$module"
sleep 1  # a time stamp would now differ
cmake --build "$build" --target clip_default >/dev/null || fail "stamping the module again"
[[ $(sha256sum "$module" | cut -d' ' -f1) == "$before" ]] || fail "stamping $module again changed its bytes"
echo "ok: $(basename "$module") stamped again to the same $before"
native_template=$native/bin/vistrelle-module-windows-x86_64.dll
if [[ -f $native_template ]]; then
  cmp "$native_template" "$build/bin/vistrelle-module-windows-x86_64.dll" ||
    fail "the native build's Windows template differs from the cross build's"
  echo "ok: the native and the cross build link the same Windows template"
fi

log "cross build signed with a throwaway chain"
certs=$build/test-certs
bash "$here/make-test-certs.sh" "$certs"
configure -DVISTRELLE_SIGN_CERT="$certs/signer-chain.pem" -DVISTRELLE_SIGN_KEY="$certs/signer.key" \
  -DVISTRELLE_SIGN_TSA_CERT="$certs/tsa-chain.pem" -DVISTRELLE_SIGN_TSA_KEY="$certs/tsa.key" \
  -DVISTRELLE_SIGN_TSA_TIME="$(date +%s)" \
  -DVISTRELLE_SIGN_TEST_CA="$certs/ca.pem" -DVISTRELLE_SIGN_TEST_TSA_CA="$certs/tsa-ca.pem"
cmake --build "$build" -j "$(nproc)" || fail "signed cross build"
log "tests on the signed module"
# Signing touches the clip modules alone, which the installer does not carry.
run_tests signed -E '^Windows\.Installer$'

# Leave the build as a developer would configure it, without the test keys.
rm -rf "$certs"
configure "${signing_off[@]}"

log "the Windows kit"
cmake --build "$build" -j "$(nproc)" >/dev/null || fail "rebuilding unsigned"
(cd "$build" && cpack -G ZIP >"$build/cpack.log" 2>&1) || { cat "$build/cpack.log"; fail "cpack"; }
ls "$build"/packages/*.zip
echo "windows: all passed"
