#!/usr/bin/env bash
# The Windows kit on its own: packs it with CPack, unpacks it into an empty
# folder, makes a clip module with nothing but the kit's vistrelle.exe, builds
# a host against the kit's header and import library, and runs that host on
# the module under Wine. Run by CTest in the cross build (Windows.Kit).
#
#   kit.sh <cpack> <windows build dir> <frames folder> <work dir>
set -euo pipefail
cpack=$1 build=$2 frames=$3 work=$4
fail() { echo "kit: FAILED: $*" >&2; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)
examples=$(cd "$here/../../examples" && pwd)
rm -rf "$work"
mkdir -p "$work"
(cd "$build" && "$cpack" -G ZIP -B "$work/packages") >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail cpack; }
zip=$(ls "$work"/packages/*.zip)
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$zip" "$work/unpacked"
kit=$(ls -d "$work"/unpacked/*/)
kit=${kit%/}
for f in bin/Morvane.dll bin/vistrelle.exe bin/vistrelle-module-windows-x86_64.dll bin/vistrelle-module-linux-x86_64.so \
         bin/vistrelle-prompt.cmd lib/libMorvane.dll.a lib/Morvane.def include/morvane/morvane.h include/morvane/morvane.hpp \
         README.txt README.md docs/reference.md docs/report.schema.json examples/host-c/host.c; do
  [[ -f $kit/$f ]] || fail "the kit has no $f"
done
echo "kit: $(basename "$zip"): $(cd "$kit" && find . -type f | sort | tr '\n' ' ')"

run=$work/run
mkdir -p "$run"
cp "$kit/bin/Morvane.dll" "$run/"
cp -r "$frames" "$run/frames"
# The module, from the kit's tool alone: no compiler, no PATH.
(cd "$run" && PATH= /bin/bash "$here/wine-exec.sh" "$kit/bin/vistrelle.exe" build frames --name Walk --delay 60 -o Walk.dll) ||
  fail "vistrelle.exe build"
[[ -f $run/Walk.dll ]] || fail "vistrelle.exe build wrote no Walk.dll"

x86_64-w64-mingw32-gcc -std=c11 -Wall -Wextra -Werror "$examples/host-c/host.c" -I"$kit/include" \
  "$kit/lib/libMorvane.dll.a" -o "$run/clip-host.exe" || fail "building the host against the kit"
out=$(cd "$run" && "$here/wine-exec.sh" clip-host.exe Walk.dll | tr -d '\r') || fail "clip-host.exe Walk.dll: $out"
grep -q '^name: Walk$' <<<"$out" && grep -q '^frames: 10$' <<<"$out" || fail "the host said: $out"
echo "kit: the kit's vistrelle.exe made Walk.dll and a host built against the kit read its 10 frames"

# Morvane.dll beside the module only: a host that delay-loads it (a delay-import
# library made from the kit's .def) finds it through the module, and says so
# when it is nowhere (a plain import stops the host before main, unexplained).
apart=$work/apart
mkdir -p "$apart/host" "$apart/module"
x86_64-w64-mingw32-dlltool -d "$kit/lib/Morvane.def" -D Morvane.dll -y "$apart/libMorvane.delay.a" ||
  fail "a delay-import library from the kit's Morvane.def"
x86_64-w64-mingw32-gcc -std=c11 -Wall -Wextra -Werror "$examples/host-c/host.c" -I"$kit/include" \
  "$apart/libMorvane.delay.a" -o "$apart/host/clip-host.exe" || fail "building the delay-loading host"
cp "$run/Walk.dll" "$kit/bin/Morvane.dll" "$apart/module/"
out=$(cd "$apart/host" && "$here/wine-exec.sh" clip-host.exe ../module/Walk.dll | tr -d '\r') ||
  fail "the delay-loading host, Morvane.dll beside the module: $out"
grep -q '^frames: 10$' <<<"$out" || fail "the delay-loading host said: $out"
rm "$apart/module/Morvane.dll"
status=0
out=$(cd "$apart/host" && "$here/wine-exec.sh" clip-host.exe ../module/Walk.dll 2>&1 | tr -d '\r') || status=$?
[[ $status == 1 ]] && grep -q 'Morvane.dll must be beside the module, beside this host or on PATH' <<<"$out" ||
  fail "without Morvane.dll anywhere the host exited $status and said: $out"
echo "kit: a host that delay-loads Morvane.dll finds it beside the module, and says so when it is nowhere"
