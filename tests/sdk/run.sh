#!/usr/bin/env bash
# The toolkit as an outside user gets it, never the build tree:
#
#   tests/sdk/run.sh prefix <build dir>   cmake --install into a throwaway prefix, then
#                                         build and run the three examples against it
#   tests/sdk/run.sh debian <build dir>   the Debian packages of a build configured with
#                                         -DCMAKE_INSTALL_PREFIX=/usr: lintian, dpkg -x into
#                                         a throwaway root, the examples built against it
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
mode=${1:?usage: run.sh prefix|debian <build dir>}
build=$(cd "${2:?usage: run.sh prefix|debian <build dir>}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
log() { printf '\n--- sdk: %s\n' "$*"; }
fail() { echo "sdk: FAILED: $*" >&2; exit 1; }
jobs=$(nproc)
# The frames of the default clip, as a user's folder of frames.
frames=$root/DllTemplate/clip/frames

# The examples against an installed tree at $1 (a prefix); libraries in $2.
examples() {
  local prefix=$1 libdir=$2 tool=$1/bin/vistrelle
  export PKG_CONFIG_PATH=$libdir/pkgconfig
  [[ $("$tool" --version | head -1) == "vistrelle "* ]] || fail "the installed tool does not run"
  log "the C host through CMake's find_package(Vistrelle)"
  cmake -S "$root/examples/host-c" -B "$work/host-c" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  cmake --build "$work/host-c" >/dev/null
  log "the C host through pkg-config"
  local cflags
  cflags=$(pkg-config --cflags morvane)
  [[ ${cflags% } == "-I$prefix/include" ]] || fail "pkg-config --cflags morvane printed '$cflags', not -I$prefix/include"
  cc -Wall -Wextra -Werror "$root/examples/host-c/host.c" $(pkg-config --cflags --libs morvane) -ldl \
     -Wl,-rpath,"$libdir" -o "$work/clip-host-pc"

  log "a clip module from the installed tool and its installed template (nothing on PATH)"
  local module=$work/modules/小狐狸跳舞.so
  mkdir -p "$work/modules"
  env PATH= "$tool" build -q --settings "$root/DllTemplate/clip/clip.json" "$frames" -o "$work/modules" ||
    fail "vistrelle build with the installed template"
  cmp "$module" "$build/bin/小狐狸跳舞.so" || fail "the installed tool stamps other bytes than the build"
  env PATH= "$tool" build -q --settings "$root/DllTemplate/clip/clip.json" "$frames" --target windows \
    -o "$work/modules" || fail "vistrelle build --target windows with the installed template"
  "$tool" inspect "$work/modules/小狐狸跳舞.dll" >/dev/null || fail "inspect of the stamped .dll"

  log "examples/clip-cmake: find_package(Vistrelle) and add_clip_module from a frames folder, no compiler"
  cmake -S "$root/examples/clip-cmake" -B "$work/clip-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DWALK_FOR_WINDOWS=ON >"$work/clip-cmake.log" 2>&1 || { cat "$work/clip-cmake.log"; fail "configuring it"; }
  cmake --build "$work/clip-cmake" >>"$work/clip-cmake.log" 2>&1 || { cat "$work/clip-cmake.log"; fail "building it"; }
  "$tool" inspect "$work/clip-cmake/Walk.so" >/dev/null && "$tool" inspect "$work/clip-cmake/Walk.dll" >/dev/null ||
    fail "inspect of the CMake example's modules"
  out=$("$work/host-c/clip-host" "$work/clip-cmake/Walk.so") || fail "clip-host Walk.so"
  grep -q '^name: Walk$' <<<"$out" && grep -q '^frames: 3$' <<<"$out" || fail "clip-host Walk.so said: $out"
  # FRAMES_DIR is the folder in natural order: the same bytes as the three frames listed so.
  local walk=$root/examples/clip-cmake/frames
  "$tool" build -q --name Walk --delay 120 --company "Walk Studio" "$walk/walk_1.png" "$walk/walk_2.png" \
    "$walk/walk_10.png" -o "$work/modules/Walk.so" || fail "vistrelle build of the listed frames"
  cmp "$work/modules/Walk.so" "$work/clip-cmake/Walk.so" || fail "FRAMES_DIR did not stamp the frames in natural order"

  for host in "$work/host-c/clip-host" "$work/clip-host-pc"; do
    out=$("$host" "$module") || fail "$host $module"
    grep -q '^name: 小狐狸跳舞$' <<<"$out" && grep -q '^frames: 10$' <<<"$out" || fail "$host said: $out"
  done
  log "the Python host (ctypes)"
  out=$(python3 "$root/examples/host-python/host.py" "$module" --morvane "$libdir/libMorvane.so.1") ||
    fail "host.py $module"
  grep -q '^frame 10: 10.png 300x300 at 0,0 for 80 ms$' <<<"$out" || fail "host.py said: $out"
  # A file that is no module: one line and status 1, no traceback.
  if out=$(python3 "$root/examples/host-python/host.py" "$work/no-such.so" --morvane "$libdir/libMorvane.so.1" 2>&1); then
    fail "host.py took a missing module"
  fi
  grep -q '^host.py: .*no-such.so' <<<"$out" && ! grep -q Traceback <<<"$out" || fail "host.py said: $out"
  echo "ok: the hosts read all ten frames"
}

# <prefix> <doc dir> <template dir>: the docs and both module templates are installed.
carries() {
  local f
  for f in "$2/README.md" "$2/docs/reference.md" "$2/docs/report.schema.json" "$2/examples/host-c/host.c" \
           "$2/examples/clip-cmake/CMakeLists.txt" "$3/vistrelle-module-linux-x86_64.so" \
           "$3/vistrelle-module-windows-x86_64.dll"; do
    [[ -f $1/$f ]] || fail "$1 has no $f"
  done
}

case $mode in
prefix)
  prefix=$work/prefix
  log "cmake --install into $prefix"
  cmake --install "$build" --prefix "$prefix" >/dev/null
  carries "$prefix" share/doc/vistrelle lib/vistrelle/templates
  # Lintian's overrides and the packages' copyright and changelog are the Debian packages' alone.
  stray=$(cd "$prefix" && find share/lintian share/doc/libmorvane* share/doc/vistrelle/copyright \
            share/doc/vistrelle/changelog.gz 2>/dev/null || true)
  [[ -z $stray ]] || fail "cmake --install put Debian packaging files into the prefix: $stray"
  for page in "$prefix"/share/man/man1/*.1.gz "$prefix"/share/man/man3/morvane.3.gz; do
    man --warnings -l "$page" >/dev/null 2>"$work/man.log" || fail "man $page"
    [[ ! -s $work/man.log ]] || fail "$page: $(cat "$work/man.log")"
  done
  for page in "$prefix"/share/man/man1/vistrelle-{pack,build,inspect,extract,preview,load}.1.gz; do
    zcat "$page" | grep -q '^\.SH EXAMPLES$' || fail "$page has no EXAMPLES section"
  done
  log "bash completion: commands, options and option values from the help"
  completes() {  # <expected> <words...>: what completing the last word offers
    local expected=$1
    shift
    got=$(bash -c 'source "$0"; COMP_WORDS=("${@}"); COMP_CWORD=$(($# - 1)); _vistrelle; echo "${COMPREPLY[*]}"' \
            "$prefix/share/bash-completion/completions/vistrelle" "$@") || fail "the completion script"
    [[ $got == "$expected" ]] || fail "completing '$*' offered '$got', not '$expected'"
  }
  completes "build" vistrelle bu
  completes "linux windows" vistrelle build --target ""
  completes "--format" vistrelle preview --form
  log "add_clip_module: a FRAMES list out of natural order is warned about"
  mkdir -p "$work/unordered"
  cat >"$work/unordered/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(unordered LANGUAGES NONE)
find_package(Vistrelle 1.0 REQUIRED)
file(GLOB frames "$root/examples/clip-cmake/frames/*.png")
add_clip_module(unordered NAME Unordered FRAMES \${frames})
CMAKE
  cmake -S "$work/unordered" -B "$work/unordered/build" -DCMAKE_PREFIX_PATH="$prefix" >"$work/unordered.log" 2>&1 ||
    { cat "$work/unordered.log"; fail "configuring a project with an unordered FRAMES list"; }
  grep -q 'FRAMES are not in natural order' "$work/unordered.log" || fail "no warning for FRAMES out of natural order"
  examples "$prefix" "$prefix/lib"
  ;;
debian)
  log "cpack (DEB)"
  rm -rf "$build/packages"
  (cd "$build" && cpack -G DEB >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }
  debs=("$build"/packages/*.deb)
  ((${#debs[@]} == 3)) || fail "expected three packages, got ${debs[*]}"
  summaries=()
  for deb in "${debs[@]}"; do
    dpkg-deb -f "$deb" Package Depends Recommends Description
    summaries+=("$(dpkg-deb -f "$deb" Description | sed -n 1p)")
    # Every line of the long description indented by one space (dpkg -s, apt show and dpkg -l read them so).
    bad=$(dpkg-deb -f "$deb" Description | tail -n +2 | grep -v '^ [^ ]' || true)
    [[ -z $bad ]] || fail "$(basename "$deb"): badly indented description lines: $bad"
  done
  (($(printf '%s\n' "${summaries[@]}" | sort -u | wc -l) == 3)) || fail "the packages share a summary: ${summaries[*]}"
  log "lintian"
  lintian --fail-on error "${debs[@]}" 2>&1 | grep -v 'running with root privileges' || true
  lintian --fail-on error "${debs[@]}" >/dev/null 2>&1 || fail "lintian reports errors"
  log "dpkg -x into a throwaway root"
  for deb in "${debs[@]}"; do
    dpkg -x "$deb" "$work/root"
  done
  carries "$work/root/usr" share/doc/vistrelle lib/vistrelle/templates

  log "dpkg -i and dpkg -r with a throwaway dpkg database"
  # Nothing may be left, not even a package in the config-files state
  # that an (empty) postrm would keep it in.
  admin=$work/dpkg-root
  mkdir -p "$admin/var/lib/dpkg/info" "$admin/var/lib/dpkg/updates"
  : >"$admin/var/lib/dpkg/status"
  dpkg --root="$admin" --force-depends -i "${debs[@]}" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i"; }
  installed=$(dpkg-query --root="$admin" -W -f '${db:Status-Abbrev}${Package} ' | sort)
  [[ $installed == "ii libmorvane-dev ii libmorvane1 ii vistrelle " ]] || fail "dpkg -i left: $installed"
  dpkg --root="$admin" -r vistrelle libmorvane-dev libmorvane1 >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -r"; }
  left=$(dpkg-query --root="$admin" -W -f '${db:Status-Abbrev}${Package} ' 2>/dev/null || true)
  [[ -z $left ]] || fail "dpkg -r left packages behind: $left"
  left=$(cd "$admin" && find . -mindepth 1 ! -path './var' ! -path './var/lib' ! -path './var/lib/dpkg*')
  [[ -z $left ]] || fail "dpkg -r left files behind: $left"
  echo "ok: installed and removed without a trace"
  multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
  # morvane.pc names /usr, which is under the throwaway root here.
  export PKG_CONFIG_SYSROOT_DIR=$work/root
  examples "$work/root/usr" "$work/root/usr/lib/$multiarch"
  ;;
*) fail "unknown mode $mode" ;;
esac
echo "sdk ($mode): all passed"
