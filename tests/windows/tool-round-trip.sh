#!/usr/bin/env bash
# One round trip of the Windows tool under Wine, checked against the build
# machine's tool:
#
#   tool-round-trip.sh <wine-exec.sh> <vistrelle.exe> <native vistrelle> <module .dll>
#                      <built package> <built resource section> <frames folder> <clip.json> <work dir>
#
# vistrelle.exe packs the committed frames into a package, a resource section
# and a raw stream (each the same bytes as the build's packer made), builds the
# module from them (the native tool's bytes, and the build's), inspects
# all three and the built module (exit 0, JSON that parses and holds), extracts
# the module (the same files as the native tool extracts) and previews it (a
# WebP and a contact sheet, both the native tool's bytes), packs an animated
# GIF, APNG and WebP, an Aseprite and a Piskel file (the native tool's
# packages) and packs the extracted
# folder back into the build's package. Every path it is
# given has CJK characters in it, so that the file names must survive the
# command line and the file system calls whatever the ANSI code page is.
set -euo pipefail
if [[ $# != 9 ]]; then
  echo "usage: tool-round-trip.sh <wine-exec.sh> <vistrelle.exe> <native vistrelle> <module .dll>" >&2
  echo "       <built package> <built resource section> <frames folder> <clip.json> <work dir>" >&2
  exit 2
fi
args=()
for arg in "$@"; do args+=("$(readlink -m "$arg")"); done  # the script works in <work dir>
set -- "${args[@]}"
wine=$1 tool=$2 native=$3 module=$4 package=$5 resources=$6 frames=$7 settings=$8 work=$9
fail() { echo "FAILED: $*" >&2; exit 1; }
win() { "$wine" "$tool" "$@"; }  # the Windows tool under Wine, in the work folder

rm -rf "$work"
mkdir -p "$work/影格"
cd "$work"
cp "$frames"/*.png 影格/
cp "$settings" 設定.json
cp "$module" .
dll=$(basename "$module")
stem=${dll%.dll}

# ---- pack --------------------------------------------------------------------
win pack 影格 --settings 設定.json --output "$stem.lzma" --resources "$stem.bin" --stream "$stem.stream" --quiet ||
  fail "pack exited with $?"
cmp "$stem.lzma" "$package" || fail "the package differs from the build's $package"
cmp "$stem.bin" "$resources" || fail "the resource section differs from the build's $resources"
echo "ok: pack wrote the build's package and resource section"

# ---- build -------------------------------------------------------------------
# vistrelle.exe stamps the clip into the template beside it: the native tool's
# bytes, and the build's module itself unless that one has been signed since.
mkdir 建置 native-build
win build 影格 --settings 設定.json --target windows -o 建置 --quiet || fail "build exited with $?"
"$native" build 影格 --settings 設定.json --target windows -o native-build --quiet
cmp "建置/$dll" "native-build/$dll" || fail "vistrelle.exe build differs from the native tool's build"
signed=$(/usr/bin/python3 -c 'import pefile, sys
pe = pefile.PE(sys.argv[1], fast_load=True)
print(1 if pe.OPTIONAL_HEADER.DATA_DIRECTORY[4].Size else 0)' "$dll")
if [[ $signed == 0 ]]; then
  cmp "建置/$dll" "$dll" || fail "vistrelle.exe build differs from the build's $dll"
fi
echo "ok: build stamped the native tool's bytes$([[ $signed == 0 ]] && echo ", the build's module")"

# ---- inspect -----------------------------------------------------------------
# <file> <kind>: exit 0, and the JSON report names the file and holds.
inspect() {
  local status=0
  win inspect --json "$1" >"$1.json" || status=$?
  [[ $status == 0 ]] || { cat "$1.json"; fail "inspect $1 exited with $status"; }
  /usr/bin/python3 - "$1" "$2" "$1.json" <<'EOF' || fail "inspect $1: the report is not what it should be"
import json, sys
name, kind, report = sys.argv[1:]
with open(report, encoding="utf-8") as f:
    r = json.load(f)
problems = [what for what, holds in [
    ("file %r" % r.get("file"), r.get("file") == name),
    ("kind %r" % r.get("kind"), r.get("kind") == kind),
    ("ok %r" % r.get("ok"), r.get("ok") is True),
    ("%d frames" % len(r.get("frames", [])), len(r.get("frames", [])) == 10),
    ("module name %r" % r.get("module", {}).get("name"),
     kind != "PE module" or r.get("module", {}).get("name") == name[:-len(".dll")]),
] if not holds]
for p in problems:
    print("inspect %s: %s" % (name, p), file=sys.stderr)
sys.exit(1 if problems else 0)
EOF
}
inspect "$stem.lzma" package
inspect "$stem.stream" "object-graph stream"
inspect "$dll" "PE module"
win inspect "$dll" >inspect.txt || fail "inspect $dll (text report) exited with $?"
grep -q "^result  *everything holds" inspect.txt || { cat inspect.txt; fail "the text report of $dll does not end ok"; }
echo "ok: inspect holds for the package, the stream and $dll"

# ---- extract -----------------------------------------------------------------
win extract "$dll" --output 解出 --quiet || fail "extract exited with $?"
"$native" extract "$dll" --output native-extract --quiet
diff -r 解出 native-extract >/dev/null || fail "extract wrote other files or bytes than the native tool"
[[ $(ls 解出/*.png | wc -l) == 10 && -s 解出/config.json && $(cat 解出/name.txt) == "$stem" ]] ||
  fail "extract did not write name.txt, config.json and the ten frames"
echo "ok: extract wrote the native tool's name.txt, config.json and ten frames"

# ---- preview -----------------------------------------------------------------
win preview "$dll" --output "預覽/$stem" --quiet || fail "preview exited with $?"
"$native" preview "$dll" --output "native-preview/$stem" --quiet
[[ $(head -c 4 "預覽/$stem.webp") == RIFF && $(tail -c +9 "預覽/$stem.webp" | head -c 4) == WEBP ]] ||
  fail "preview wrote no WebP file"
cmp "預覽/$stem.png" "native-preview/$stem.png" || fail "the contact sheet differs from the native tool's"
cmp "預覽/$stem.webp" "native-preview/$stem.webp" || fail "the animation differs from the native tool's"
echo "ok: preview wrote the native tool's WebP animation and contact sheet"

# ---- animations and the extracted folder ---------------------------------------
# The Windows tool reads GIF, APNG and WebP (giflib and libwebp's demuxer
# cross-built) to the native tool's bytes, and packs the extracted folder back
# into the build's package.
/usr/bin/python3 - <<'PY' || fail "Pillow (python3-pil) could not write the animations"
from PIL import Image
frames = []
for i, colour in enumerate([(255, 0, 0, 255), (0, 255, 0, 255), (0, 0, 255, 128)]):
    im = Image.new("RGBA", (8, 6), (0, 0, 0, 0))
    for x in range(i, i + 3):
        for y in range(2):
            im.putpixel((x, y), colour)
    frames.append(im)
common = dict(save_all=True, append_images=frames[1:], duration=[100, 250, 70], loop=0)
frames[0].save("動畫.gif", disposal=2, **common)
frames[0].save("動畫.png", disposal=1, blend=1, **common)
frames[0].save("動畫.webp", lossless=True, **common)
PY
for animation in 動畫.gif 動畫.png 動畫.webp; do
  win pack "$animation" --output "win-$animation.lzma" --quiet || fail "pack $animation exited with $?"
  "$native" pack "$animation" --output "native-$animation.lzma" --quiet
  cmp "win-$animation.lzma" "native-$animation.lzma" || fail "the package of $animation differs from the native tool's"
done
# The drawing tools' own files: an Aseprite file (a CJK layer name chosen on the
# command line, a tag) and a Piskel file, to the native tool's packages.
/usr/bin/python3 - <<'PY' || fail "could not write the Aseprite and Piskel files"
import base64, io, json, struct, zlib
from PIL import Image
def chunk(kind, body):
    return struct.pack("<IH", len(body) + 6, kind) + body
def name(text):
    raw = text.encode()
    return struct.pack("<H", len(raw)) + raw
def layer(title, opacity):
    return chunk(0x2004, struct.pack("<HHHHHHB3x", 1, 0, 0, 0, 0, 0, opacity) + name(title))
def cel(index, x, colour):
    pixels = bytes(colour) * 12
    return chunk(0x2005, struct.pack("<HhhBHh5xHH", index, x, 1, 255, 2, 0, 4, 3) + zlib.compress(pixels))
frames = []
for f in range(3):
    chunks = [layer("背景", 255), layer("角色", 200)] if f == 0 else []
    if f == 0:
        chunks.append(chunk(0x2018, struct.pack("<H8x", 1) + struct.pack("<HHBH6x3sx", 1, 2, 2, 0, b"\0\0\0") + name("跑")))
    chunks += [cel(0, 0, (20, 40, 60, 255)), cel(1, f, (250, 0, 0, 180))]
    body = b"".join(chunks)
    frames.append(struct.pack("<IHHHHI", 16 + len(body), 0xF1FA, len(chunks), 100 + 50 * f, 0, len(chunks)) + body)
data = b"".join(frames)
header = struct.pack("<IHHHHHIHIIB3xHBB", 128 + len(data), 0xA5E0, 3, 8, 6, 32, 1, 100, 0, 0, 0, 0, 1, 1)
open("畫.aseprite", "wb").write(header + bytes(128 - len(header)) + data)
def strip(colour):
    im = Image.new("RGBA", (16, 4), (0, 0, 0, 0))
    for x in range(2, 12):
        im.putpixel((x, 1), colour)
    out = io.BytesIO()
    im.save(out, "PNG")
    return "data:image/png;base64," + base64.b64encode(out.getvalue()).decode()
layers = [json.dumps({"name": n, "opacity": o, "frameCount": 2, "chunks": [{"layout": [[0], [1]], "base64PNG": strip(c)}]})
          for n, o, c in [("下", 1, (0, 0, 255, 255)), ("上", 0.5, (255, 255, 0, 255))]]
json.dump({"modelVersion": 2, "piskel": {"name": "p", "fps": 10, "width": 8, "height": 4, "layers": layers}},
          open("畫.piskel", "w"))
PY
for art in "畫.aseprite" "畫.aseprite --tag 跑" "畫.aseprite --only-layer 角色" "畫.piskel --only-layer 上"; do
  read -r -a words <<<"$art"
  out=$(echo "$art" | tr -c '[:alnum:]' _)
  win pack "${words[@]}" --output "win-$out.lzma" --quiet || fail "pack $art exited with $?"
  "$native" pack "${words[@]}" --output "native-$out.lzma" --quiet
  cmp "win-$out.lzma" "native-$out.lzma" || fail "the package of $art differs from the native tool's"
done
win inspect --json 畫.aseprite >inspect-art.json || fail "inspect 畫.aseprite exited with $?"
/usr/bin/python3 -c 'import json, sys
r = json.load(open(sys.argv[1], encoding="utf-8"))
assert [l["name"] for l in r["artwork"]["layers"]] == ["背景", "角色"], r
assert [t["name"] for t in r["artwork"]["tags"]] == ["跑"], r' inspect-art.json || fail "inspect 畫.aseprite: wrong layers or tags"
echo "ok: pack read the Aseprite and Piskel files (a CJK layer and tag chosen) as the native tool does"
win pack 解出 --output "again.lzma" --quiet || fail "pack of the extracted folder exited with $?"
cmp again.lzma "$package" || fail "the extracted folder did not pack back into the build's package"
echo "ok: pack read the GIF, APNG and WebP as the native tool does, and the extracted folder back to the package"
