#!/usr/bin/env bash
# Makes the release artefacts in one folder (default dist/):
#
#   libmorvane1_V_amd64.deb libmorvane-dev_V_amd64.deb vistrelle_V_amd64.deb
#   vistrelle-V-windows-x86_64.zip   the Windows kit
#   vistrelle-V-windows-x86_64.msi   the Windows installer, made from the kit
#   vistrelle-V-source.tar.xz        the sources of the commit checked out (git archive)
#   SHA256SUMS
#
#   scripts/make-dist.sh [<Debian build> [<Windows build> [<dist folder>]]]
#
# The builds are reused (defaults build-deb and build-windows, as the README
# and CI name them) and only brought up to date: one that is not configured
# yet is made first, the Debian one as the README says, the Windows one by
# tests/windows/run.sh (which tests it under Wine too). Every package must
# carry both module templates. The folder is replaced whole once everything
# is made; a folder holding anything but artefacts is left alone.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
deb_build=${1:-build-deb}
win_build=${2:-build-windows}
dist=${3:-dist}
fail() { echo "make-dist: $*" >&2; exit 1; }
log() { printf -- '--- make-dist: %s\n' "$*"; }
quietly() {  # <log> <command...>: the command's output only if it fails
  local out=$1
  shift
  "$@" >"$out" 2>&1 || { cat "$out"; fail "failed: $*"; }
}
artefact='^(libmorvane[0-9]+_.*\.deb|libmorvane-dev_.*\.deb|vistrelle_.*\.deb|vistrelle-.*-windows-x86_64\.(zip|msi)|vistrelle-.*-source\.tar\.xz|SHA256SUMS)$'

# Refused before anything is built: the folder is replaced at the end.
if [[ -e $dist ]]; then
  [[ -d $dist ]] || fail "$dist is not a folder"
  for f in "$dist"/* "$dist"/.[!.]*; do
    [[ -e $f ]] || continue
    [[ -f $f && $(basename "$f") =~ $artefact ]] ||
      fail "$dist holds $(basename "$f"), which is no release artefact: give another folder or move it away"
  done
fi
for tool in cmake cpack dpkg-deb git wixl msibuild msiinfo sha256sum xz /usr/bin/python3; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh installs it)"
done

log "the Debian packages ($deb_build)"
if [[ ! -f $deb_build/CMakeCache.txt ]]; then
  cmake -S . -B "$deb_build" -G Ninja -DCMAKE_INSTALL_PREFIX=/usr -DVISTRELLE_BUILD_TESTS=OFF -DVISTRELLE_BUILD_BENCH=OFF
fi
grep -qx 'CMAKE_INSTALL_PREFIX:PATH=/usr' "$deb_build/CMakeCache.txt" ||
  fail "$deb_build is not configured with -DCMAKE_INSTALL_PREFIX=/usr"
quietly "$deb_build/build-dist.log" cmake --build "$deb_build"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$deb_build/CMakeCache.txt")
[[ -n $version ]] || fail "no project version in $deb_build/CMakeCache.txt"
rm -rf "$deb_build/packages"
quietly "$deb_build/cpack-dist.log" cpack --config "$deb_build/CPackConfig.cmake" -G DEB -B "$deb_build/packages"

log "the Windows kit ($win_build)"
if [[ ! -f $win_build/CMakeCache.txt ]]; then
  bash tests/windows/run.sh "$deb_build" "$win_build"
fi
quietly "$win_build/build-dist.log" cmake --build "$win_build"
rm -rf "$win_build/packages"
quietly "$win_build/cpack-dist.log" cpack --config "$win_build/CPackConfig.cmake" -G ZIP -B "$win_build/packages"

stage=$(mktemp -d "${dist%/}.new.XXXXXX")
trap 'rm -rf "$stage"' EXIT
debs=("$deb_build"/packages/*.deb)
((${#debs[@]} == 3)) || fail "expected three Debian packages, got: ${debs[*]}"
cp "${debs[@]}" "$stage/"
zip=$win_build/packages/vistrelle-$version-windows-x86_64.zip
[[ -f $zip ]] || fail "no $zip: is $win_build at version $version?"
cp "$zip" "$stage/"

log "the Windows installer"
/usr/bin/python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$zip" "$stage/kit"
msi=$stage/vistrelle-$version-windows-x86_64.msi
/usr/bin/python3 tools/windows/make-msi.py "$stage/kit/vistrelle-$version-windows-x86_64" "$version" "$msi"
rm -rf "$stage/kit"

log "the source archive"
git archive --format=tar --prefix="vistrelle-$version/" HEAD | xz -9 >"$stage/vistrelle-$version-source.tar.xz"
[[ -z $(git status --porcelain --untracked-files=no) ]] ||
  echo "make-dist: note: the source archive is the commit checked out; changes not committed are not in it" >&2

log "checking: every package carries both module templates"
templates=(vistrelle-module-linux-x86_64.so vistrelle-module-windows-x86_64.dll)
tool_deb=$(ls "$stage"/vistrelle_*.deb)
lists=("$(dpkg-deb -c "$tool_deb")"
       "$(/usr/bin/python3 -c 'import sys, zipfile; print("\n".join(zipfile.ZipFile(sys.argv[1]).namelist()))' "$zip")"
       "$(msiinfo export "$msi" File)")
names=("$(basename "$tool_deb")" "$(basename "$zip")" "$(basename "$msi")")
for i in "${!lists[@]}"; do
  for t in "${templates[@]}"; do
    grep -qF "$t" <<<"${lists[$i]}" || fail "${names[$i]} has no $t"
  done
done

(cd "$stage" && sha256sum -- *.deb *.zip *.msi *.tar.xz >SHA256SUMS && sha256sum --quiet -c SHA256SUMS)
rm -rf "$dist"
mv "$stage" "$dist"
trap - EXIT
chmod 755 "$dist"
log "$dist/"
(cd "$dist" && for f in *; do printf '%10s  %s\n' "$(stat -c %s "$f")" "$f"; done)
