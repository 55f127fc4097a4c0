#!/usr/bin/env bash
# The Windows installer under Wine, in a Wine prefix of its own: packs the kit,
# makes the .msi from it (tools/windows/make-msi.py), installs it per user
# with msiexec /qn, runs the installed tool through the user's PATH (a clip
# module for Windows and one for Linux from a GIF, the native tool's bytes),
# checks the Start-menu entries, uninstalls, and checks that the prefix's
# files and registry are as they were. Run by CTest in the cross build
# (Windows.Installer).
#
#   installer.sh <cpack> <windows build dir> <native vistrelle> <work dir>
set -euo pipefail
cpack=$1 build=$2 native=$3 work=$4
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
fail() { echo "installer: FAILED: $*" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work"

(cd "$build" && "$cpack" -G ZIP -B "$work/packages") >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail cpack; }
zip=$(ls "$work"/packages/*.zip)
/usr/bin/python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$zip" "$work/unpacked"
kit=$(ls -d "$work"/unpacked/*/)
kit=${kit%/}
version=$(basename "$kit" | sed -E 's/^vistrelle-(.*)-windows-x86_64$/\1/')
msi=$work/vistrelle-$version-windows-x86_64.msi
/usr/bin/python3 "$root/tools/windows/make-msi.py" "$kit" "$version" "$msi" >"$work/make-msi.log" 2>&1 ||
  { cat "$work/make-msi.log"; fail "make-msi.py"; }
echo "installer: $(basename "$msi"), $(stat -c %s "$msi") bytes"

# No menu entries on this machine's desktop: winemenubuilder would write them
# outside the prefix.
bash "$here/wine-prepare.sh" "$work/wine" >/dev/null
export WINEPREFIX=$work/wine/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
wine=/usr/lib/wine/wine64
settle() { /usr/lib/wine/wineserver64 -w; }  # the registry is on disk once the server is gone
# What uninstalling must give back: every file and folder of the prefix, and
# every registry key (without the times Wine writes beside them) and value.
snapshot() {
  settle
  (cd "$WINEPREFIX" && find . -path ./dosdevices -prune -o -print | LC_ALL=C sort) >"$1.files"
  sed -E 's/^(\[.*\]) [0-9]+$/\1/; /^#time=/d' "$WINEPREFIX"/user.reg "$WINEPREFIX"/system.reg >"$1.reg"
}
snapshot "$work/before"

"$wine" msiexec /i "$msi" /qn /l*v "$work/install.log" || { iconv -f UTF-16LE -t UTF-8 "$work/install.log" | tail -40; fail "msiexec /i"; }
settle
installed=$(find "$WINEPREFIX/drive_c/users" -path '*/AppData/Local/Programs/Vistrelle' -type d)
[[ -n $installed && -f $installed/bin/vistrelle.exe ]] || fail "nothing installed under AppData\\Local\\Programs\\Vistrelle"
for f in bin/Morvane.dll bin/vistrelle-module-windows-x86_64.dll bin/vistrelle-module-linux-x86_64.so \
         README.md docs/reference.md docs/report.schema.json examples/clip-cmake/CMakeLists.txt; do
  cmp "$installed/$f" "$kit/$f" || fail "the installed $f is not the kit's"
done
menu=$(find "$WINEPREFIX/drive_c/users" -path '*/Start Menu/Programs/Vistrelle' -type d)
[[ -n $menu ]] || fail "no Start-menu folder"
# <shortcut> <text>...: the .lnk holds each text (a shell link keeps its
# target's path in the ANSI code page, its arguments in UTF-16).
holds() {
  /usr/bin/python3 -c 'import sys; data = open(sys.argv[1], "rb").read()
sys.exit(any(t.encode() not in data and t.encode("utf-16-le") not in data for t in sys.argv[2:]))' "$@"
}
holds "$menu/Vistrelle Studio.lnk" 'bin\vistrelle.exe' studio || fail "the studio entry does not run vistrelle.exe studio"
holds "$menu/Vistrelle Command Prompt.lnk" 'cmd.exe' '/k "C:\' 'bin\vistrelle-prompt.cmd"' ||
  fail "the command prompt entry does not run vistrelle-prompt.cmd"
echo "installer: installed into ${installed#"$WINEPREFIX/"} with two Start-menu entries"

# The installed tool through the user's PATH alone, from a folder of the user's.
run=$work/run
mkdir -p "$run"
/usr/bin/python3 - "$run/walk.gif" <<'PY' || fail "Pillow (python3-pil) could not write the GIF"
import sys
from PIL import Image
frames = [Image.new("RGB", (12, 8), colour) for colour in [(200, 30, 30), (30, 200, 30), (30, 30, 200)]]
frames[0].save(sys.argv[1], save_all=True, append_images=frames[1:], duration=[90, 120, 60], loop=0)
PY
(cd "$run" && "$wine" cmd /c "vistrelle build walk.gif --name Walk -o Walk.dll --quiet") || fail "vistrelle build on PATH"
(cd "$run" && "$wine" cmd /c "vistrelle build walk.gif --name Walk --target linux -o Walk.so --quiet") ||
  fail "vistrelle build --target linux on PATH"
mkdir "$run/native"
"$native" build "$run/walk.gif" --name Walk -o "$run/native/Walk.dll" --target windows --quiet
"$native" build "$run/walk.gif" --name Walk -o "$run/native/Walk.so" --target linux --quiet
cmp "$run/Walk.dll" "$run/native/Walk.dll" || fail "the installed tool's Walk.dll differs from the native tool's"
cmp "$run/Walk.so" "$run/native/Walk.so" || fail "the installed tool's Walk.so differs from the native tool's"
rel=${installed#"$WINEPREFIX/drive_c/"}
out=$(cd "$run" && "$wine" cmd /c "C:\\${rel//\//\\}\\bin\\vistrelle-prompt.cmd" | tr -d '\r')
grep -q "^vistrelle $version" <<<"$out" || fail "the command prompt script said: $out"
echo "installer: the tool on PATH made Walk.dll and Walk.so from a GIF (the native tool's bytes)"

"$wine" msiexec /x "$msi" /qn || fail "msiexec /x"
snapshot "$work/after"
# msiexec's own cache folder (empty again) is the only new thing.
changes=$(diff "$work/before.files" "$work/after.files" | grep '^[<>]' | grep -vxF '> ./drive_c/windows/Installer' || true)
[[ -z $changes ]] || fail "uninstalling left the prefix's files changed: $changes"
[[ -z $(ls -A "$WINEPREFIX/drive_c/windows/Installer" 2>/dev/null) ]] || fail "msiexec's cache is not empty"
if grep -i vistrelle "$work/after.reg"; then
  fail "uninstalling left Vistrelle in the registry (above)"
fi
diff <(sed -n '/^\[Environment\]/,/^$/p' "$work/before.reg") <(sed -n '/^\[Environment\]/,/^$/p' "$work/after.reg") ||
  fail "the user's environment differs after uninstalling"
echo "installer: uninstalled without a trace"
