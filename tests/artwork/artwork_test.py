#!/usr/bin/env python3
"""pack, build and inspect on the artists' own files. Every Aseprite fixture
(written by ase_fixtures, checked by an independent reader) is composed here
from what it means with Pillow, and every frame the tool packs is compared
with that composition, with the durations, tags and layer filters; Piskel
files are made here. Damaged files are refused at a stated offset and
nothing is written.
    artwork_test.py TOOL FIXTURE_DIR WORK_DIR REPORT_SCHEMA"""
import base64
import io
import jsonschema
import json
import os
import shutil
import struct
import subprocess
import sys

from PIL import Image

tool, fixtures, work, schema_path = sys.argv[1:5]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
passed = 0
failures = []


def fail(case, why):
    failures.append(case)
    print(f"FAIL {case}: {why}")


def ok(case, what=""):
    global passed
    passed += 1
    print(f"ok   {case}{': ' + what if what else ''}")


def run(*args):
    return subprocess.run([tool, *args], capture_output=True)


def file_name(case):
    return "".join(c if c.isalnum() else "_" for c in case)


def mul(a, b):
    return (a * b + 127) // 255


# ---- the expected composition, from what a fixture means -------------------

def cel_image(meaning, cel, palette, background):
    """One cel as RGBA of its own size."""
    w, h, depth = cel["width"], cel["height"], meaning["depth"]
    raw = bytes.fromhex(cel["pixels"])
    im = Image.new("RGBA", (w, h))
    px = []
    for i in range(w * h):
        if depth == 32:
            px.append(tuple(raw[i * 4:i * 4 + 4]))
        elif depth == 16:
            v, a = raw[i * 2], raw[i * 2 + 1]
            px.append((v, v, v, a))
        else:
            k = raw[i]
            if k == meaning["transparentIndex"] and not background:
                px.append((0, 0, 0, 0))
            else:
                px.append(tuple(palette[k]))
    im.putdata(px)
    return im


def with_opacity(im, opacity):
    r, g, b, a = im.split()
    return Image.merge("RGBA", (r, g, b, a.point(lambda v: mul(v, opacity))))


def compose(meaning, frame, only=()):
    """Frame `frame` as the editor shows it: visible layers bottom to top,
    groups hiding their children, opacity of layer and cel; groups composed
    apart when the header says so; `only` names layers to show instead."""
    layers = meaning["layers"]
    size = (meaning["width"], meaning["height"])
    parents, paths, stack = [], [], []
    for i, l in enumerate(layers):
        while stack and layers[stack[-1]]["level"] >= l["level"]:
            stack.pop()
        parents.append(stack[-1] if stack else -1)
        paths.append((paths[stack[-1]] + "/" if stack else "") + l["name"])
        if l["type"] == 1:
            stack.append(i)
    on = []
    for i, l in enumerate(layers):
        p = parents[i]
        visible = bool(l["flags"] & 1) and not l["flags"] & 64
        if l["flags"] & 64:
            on.append(False)
        elif only:
            on.append(l["name"] in only or paths[i] in only or (p >= 0 and on[p] and visible))
        else:
            on.append(visible and (p < 0 or on[p]))
    walked = list(on)
    for i in range(len(layers)):
        if on[i]:
            p = parents[i]
            while p >= 0:
                walked[p] = True
                p = parents[p]
    cels = {}
    for c in meaning["frames"][frame]["cels"]:
        cels[c["layer"]] = c
    opacity_valid = meaning["flags"] & 1
    apart = meaning["flags"] & 2

    def layer_opacity(l):
        return l["opacity"] if opacity_valid else 255

    def children(parent, canvas):
        for i, l in enumerate(layers):
            if parents[i] != parent or not walked[i]:
                continue
            if l["type"] == 1:
                if apart:
                    group = children(i, Image.new("RGBA", size, (0, 0, 0, 0)))
                    canvas = Image.alpha_composite(canvas, with_opacity(group, layer_opacity(l)))
                else:
                    canvas = children(i, canvas)
                continue
            if not on[i] or i not in cels:
                continue
            cel = cels[i]
            if cel["type"] == 1:
                cel = next(c for c in meaning["frames"][cel["link"]]["cels"] if c["layer"] == i)
            im = cel_image(meaning, cel, meaning["palette"], bool(l["flags"] & 8))
            sheet = Image.new("RGBA", size, (0, 0, 0, 0))
            sheet.paste(im, (cel["x"], cel["y"]))
            canvas = Image.alpha_composite(canvas, with_opacity(sheet, mul(cel["opacity"], layer_opacity(l))))
        return canvas

    return children(-1, Image.new("RGBA", size, (0, 0, 0, 0)))


# ---- what the tool packed ---------------------------------------------------

def packed(case, package):
    folder = os.path.join(work, file_name(case) + "-out")
    r = run("extract", "-q", package, "-o", folder)
    if r.returncode != 0:
        raise RuntimeError(r.stderr.decode())
    with open(os.path.join(folder, "config.json"), encoding="utf-8") as f:
        config = json.load(f)
    frames = []
    for entry in config["Frames"]:
        canvas = Image.new("RGBA", (config["MaxSize_W"], config["MaxSize_H"]), (0, 0, 0, 0))
        canvas.paste(Image.open(os.path.join(folder, entry["Image"])).convert("RGBA"), (entry["X"], entry["Y"]))
        frames.append((canvas, entry["Delay"]))
    return frames


# Exact: our rounding and Pillow's alpha_composite agree on every fixture.
TOLERANCE = 0


def differs(a, b):
    if a.size != b.size:
        return f"size {a.size} against {b.size}"
    for i, (p, q) in enumerate(zip(a.getdata(), b.getdata())):
        if p[3] == 0 and q[3] == 0:
            continue
        if max(abs(x - y) for x, y in zip(p, q)) > TOLERANCE:
            return f"pixel {i % a.size[0]},{i // a.size[0]} is {p}, expected {q}"
    return None


def check_pack(case, path, expected, delays, *extra):
    package = os.path.join(work, file_name(case) + ".lzma")
    r = run("pack", "-q", path, "-o", package, *extra)
    if r.returncode != 0:
        return fail(case, f"pack exited {r.returncode}: {r.stderr.decode().strip()}")
    got = packed(case, package)
    if len(got) != len(expected):
        return fail(case, f"{len(got)} frames, expected {len(expected)}")
    for i, ((image, _), want) in enumerate(zip(got, expected)):
        why = differs(image, want)
        if why:
            return fail(case, f"frame {i + 1}: {why}")
    if [d for _, d in got] != delays:
        return fail(case, f"delays {[d for _, d in got]}, expected {delays}")
    ok(case, f"{len(got)} frames, delays {delays}")


def check_refused(case, path, says, *extra, command="pack", output=None):
    out = output or os.path.join(work, file_name(case) + ".refused.lzma")
    r = run(command, path, "-o", out, *extra)
    message = r.stderr.decode()
    if r.returncode == 0:
        return fail(case, "accepted")
    if says not in message:
        return fail(case, f"message {message.strip()!r} does not say {says!r}")
    if os.path.exists(out):
        return fail(case, "an output was written")
    ok(case, message.strip())


def meaning_of(name):
    with open(os.path.join(fixtures, name + ".json"), encoding="utf-8") as f:
        return json.load(f)


def fixture(name):
    return os.path.join(fixtures, name + ".aseprite")


# Every fixture, every frame, as the editor shows it.
for name in ["layers", "indexed", "grayscale", "groups"]:
    m = meaning_of(name)
    frames = range(len(m["frames"]))
    check_pack(name, fixture(name), [compose(m, f) for f in frames], [m["frames"][f]["duration"] for f in frames])

# Tags, in their directions and repeat counts.
layers = meaning_of("layers")
tag_orders = {"run": [1, 2], "back": [3, 2, 1, 0], "bounce": [0, 1, 2, 3, 2, 1], "bounce_r": [3, 2, 1, 2],
              "thrice": [0, 1, 2, 1, 0, 1, 2]}
for tag, order in tag_orders.items():
    check_pack(f"layers --tag {tag}", fixture("layers"), [compose(layers, f) for f in order],
               [layers["frames"][f]["duration"] for f in order], "--tag", tag)

# Layer filters: a hidden layer named is shown, a group brings its visible children.
groups = meaning_of("groups")
for only in [["Base"], ["Group"], ["Off/C"], ["Base", "Group/B"]]:
    check_pack(f"groups --only-layer {' '.join(only)}", fixture("groups"), [compose(groups, f, only) for f in range(2)],
               [70, 70], *sum([["--only-layer", n] for n in only], []))
check_pack("layers --only-layer Hidden --tag run", fixture("layers"),
           [compose(layers, f, ["Hidden"]) for f in [1, 2]], [150, 80], "--only-layer", "Hidden", "--tag", "run")

check_refused("unknown tag", fixture("layers"), 'no tag "walk"; the file has "run", "back"', "--tag", "walk")
check_refused("unknown layer", fixture("groups"), 'no layer "Nope"; the file has "Base", "Group", "Group/A"',
              "--only-layer", "Nope")
Image.new("RGB", (2, 2)).save(os.path.join(work, "still.gif"), duration=100)
check_refused("--only-layer on a GIF", os.path.join(work, "still.gif"), "--only-layer selects layers", "--only-layer", "X")


# ---- damage ------------------------------------------------------------------

def chunks(data):
    """(offset, size, type) of every chunk, frame by frame."""
    out = []
    at = 128
    for _ in range(struct.unpack_from("<H", data, 6)[0]):
        size = struct.unpack_from("<I", data, at)[0]
        count = struct.unpack_from("<I", data, at + 12)[0]
        c = at + 16
        frame = []
        for _ in range(count):
            csize, ctype = struct.unpack_from("<IH", data, c)
            frame.append((c, csize, ctype))
            c += csize
        out.append(frame)
        at += size
    return out


def damaged(name, change):
    with open(fixture(name), "rb") as f:
        data = bytearray(f.read())
    offset = change(data)
    path = os.path.join(work, f"damaged-{len(failures)}-{passed}.aseprite")
    with open(path, "wb") as f:
        f.write(data)
    return path, offset


def chunk_past_frame(data):
    c, size, _ = chunks(data)[0][-1]
    struct.pack_into("<I", data, c, size + 1000)
    return c


def cut_zlib(data):
    # The body cel of frame 2 (compressed) loses the second half of its
    # stream; the chunk, its frame and the file shrink to match.
    c, size, _ = [ch for ch in chunks(data)[1] if ch[2] == 0x2005][1]
    cut = (size - 26) // 2
    del data[c + size - cut:c + size]
    frame = 128 + struct.unpack_from("<I", data, 128)[0]
    for at in (c, frame, 0):
        struct.pack_into("<I", data, at, struct.unpack_from("<I", data, at)[0] - cut)
    return c


def index_out_of_range(data):
    c, _, _ = [ch for ch in chunks(data)[0] if ch[2] == 0x2005][1]
    data[c + 26] = 200  # the top layer's raw cel: its first pixel
    return c


def cel_on_no_layer(data):
    c, _, _ = [ch for ch in chunks(data)[0] if ch[2] == 0x2005][0]
    struct.pack_into("<H", data, c + 6, 40)
    return c


def cut_short(data):
    del data[len(data) - 10:]
    return len(data)


def blend_mode(data):
    c, _, _ = [ch for ch in chunks(data)[0] if ch[2] == 0x2004][2]  # "Hat"
    struct.pack_into("<H", data, c + 6 + 10, 1)
    return c


def tilemap(data):
    c, _, _ = [ch for ch in chunks(data)[0] if ch[2] == 0x2005][2]  # "Hat", raw
    struct.pack_into("<H", data, c + 6 + 7, 3)
    return c


for case, name, change, says in [
        ("a chunk size past its frame", "layers", chunk_past_frame, "runs past the end of its frame"),
        ("a zlib stream cut short", "layers", cut_zlib, "zlib stream is damaged or cut short"),
        ("a palette index out of range", "indexed", index_out_of_range, "uses colour 200 of a 6-colour palette"),
        ("a cel on no layer", "layers", cel_on_no_layer, "the file has 5 layers"),
        ("a file cut short", "layers", cut_short, "cut short"),
        ("a multiply layer", "layers", blend_mode, 'layer "Hat" uses the multiply blend mode'),
        ("a tilemap cel", "layers", tilemap, "is a tilemap cel; tilemaps are not read")]:
    path, offset = damaged(name, change)
    check_refused(case, path, f"(offset {offset:#X})".replace("0X", "0x"))
    check_refused(case + " (the reason)", path, says)
path, offset = damaged("layers", chunk_past_frame)
check_refused("build of a damaged file", path, f"(offset {offset:#X})".replace("0X", "0x"), command="build",
              output=os.path.join(work, "Damaged.so"))


# ---- Piskel ------------------------------------------------------------------

def data_url(im):
    out = io.BytesIO()
    im.save(out, "PNG")
    return "data:image/png;base64," + base64.b64encode(out.getvalue()).decode()


def piskel(path, width, height, fps, layers, hidden=None, chunked=True):
    """layers: (name, opacity, [frame images]); two chunks per layer when chunked
    (the first one a column of two frames), else the oldest form, one strip."""
    serial = []
    for name, opacity, frames in layers:
        if chunked:
            first = Image.new("RGBA", (width, height * 2))
            first.paste(frames[0], (0, 0))
            first.paste(frames[1], (0, height))
            rest = Image.new("RGBA", (width * (len(frames) - 2), height))
            for i, f in enumerate(frames[2:]):
                rest.paste(f, (i * width, 0))
            chunks_ = [{"layout": [[0, 1]], "base64PNG": data_url(first)},
                       {"layout": [[i + 2] for i in range(len(frames) - 2)], "base64PNG": data_url(rest)}]
            layer = {"name": name, "opacity": opacity, "frameCount": len(frames), "chunks": chunks_}
        else:
            strip = Image.new("RGBA", (width * len(frames), height))
            for i, f in enumerate(frames):
                strip.paste(f, (i * width, 0))
            layer = {"name": name, "opacity": opacity, "frameCount": len(frames), "base64PNG": data_url(strip)}
        serial.append(json.dumps(layer))
    doc = {"modelVersion": 2, "piskel": {"name": "walk", "description": "", "fps": fps, "height": height,
                                         "width": width, "layers": serial}}
    if hidden is not None:
        doc["piskel"]["hiddenFrames"] = hidden
    with open(path, "w", encoding="utf-8") as f:
        json.dump(doc, f)


def box(colour, x0, y0, x1, y1, size=(6, 4)):
    im = Image.new("RGBA", size, (0, 0, 0, 0))
    for x in range(x0, x1):
        for y in range(y0, y1):
            im.putpixel((x, y), colour)
    return im


low = [box((200, 30, 30, 255), i, 0, i + 3, 3) for i in range(4)]
high = [box((30, 30, 200, 160), 2, i % 3, 5, i % 3 + 2) for i in range(4)]


def piskel_expected(frames, opacities, only=None):
    out = []
    for f in frames:
        canvas = Image.new("RGBA", (6, 4), (0, 0, 0, 0))
        for k, (layer, opacity) in enumerate(zip([low, high], opacities)):
            if only is None or k in only:
                canvas = Image.alpha_composite(canvas, with_opacity(layer[f], round(opacity * 255)))
        out.append(canvas)
    return out


walk = os.path.join(work, "walk.piskel")
piskel(walk, 6, 4, 12, [("Legs", 1, low), ("Arms", 0.5, high)], hidden=[2])
check_pack("piskel", walk, piskel_expected([0, 1, 3], [1, 0.5]), [83, 83, 83])
check_pack("piskel --only-layer Arms", walk, piskel_expected([0, 1, 3], [1, 0.5], [1]), [83, 83, 83],
           "--only-layer", "Arms")
old = os.path.join(work, "old.piskel")
piskel(old, 6, 4, 8, [("Legs", 1, low), ("Arms", 1, high)], chunked=False)
check_pack("piskel, one strip per layer", old, piskel_expected(range(4), [1, 1]), [125] * 4)
check_refused("piskel --tag", walk, "Piskel keeps none", "--tag", "run")
with open(walk, encoding="utf-8") as f:
    doc = json.load(f)
layer = json.loads(doc["piskel"]["layers"][1])
layer["chunks"][1]["base64PNG"] = layer["chunks"][1]["base64PNG"][:-40]
doc["piskel"]["layers"][1] = json.dumps(layer)
bad = os.path.join(work, "bad.piskel")
with open(bad, "w", encoding="utf-8") as f:
    json.dump(doc, f)
check_refused("piskel with a damaged strip", bad, "layer \"Arms\"'s chunk 2")


# ---- inspect and build -------------------------------------------------------

r = run("inspect", "--json", fixture("layers"))
try:
    report = json.loads(r.stdout)
    art = report["artwork"]
    want = (["Background", "Body", "Hat", "Hidden", "Ref"], [100, 150, 80, 120],
            ["run", "back", "bounce", "bounce_r", "thrice"])
    got = ([l["name"] for l in art["layers"]], [f["delay"] for f in art["frames"]], [t["name"] for t in art["tags"]])
    if r.returncode != 0 or report["kind"] != "Aseprite file" or got != want:
        fail("inspect", f"exit {r.returncode}, {report['kind']}, {got}")
    else:
        ok("inspect", f"{len(got[0])} layers, {len(got[1])} frames, {len(got[2])} tags")
except (ValueError, KeyError) as e:
    fail("inspect", f"{e}: {r.stdout[:200]!r} {r.stderr.decode().strip()}")
with open(schema_path, encoding="utf-8") as f:
    schema = json.load(f)
for path in [fixture("layers"), fixture("groups"), walk, damaged("layers", blend_mode)[0]]:
    r = run("inspect", "--json", path)
    try:
        jsonschema.validate(json.loads(r.stdout), schema)
        ok(f"inspect --json {os.path.basename(path)} follows the schema")
    except (ValueError, jsonschema.ValidationError) as e:
        fail(f"inspect --json {os.path.basename(path)}", str(e)[:300])
r = run("inspect", walk)
text = r.stdout.decode()
if r.returncode != 0 or "Piskel file" not in text or "Arms" not in text or "hidden" not in text:
    fail("inspect piskel", f"exit {r.returncode}: {text} {r.stderr.decode()}")
else:
    ok("inspect piskel")

r = run("extract", fixture("layers"), "-o", os.path.join(work, "not-a-clip"))
if r.returncode != 1 or "use vistrelle build" not in r.stderr.decode():
    fail("extract of an Aseprite file", f"exit {r.returncode}: {r.stderr.decode().strip()}")
else:
    ok("extract of an Aseprite file", r.stderr.decode().strip())

module = os.path.join(work, "Walk.so")
r = run("build", "-q", fixture("layers"), "--tag", "run", "--name", "Walk", "-o", module)
extracted = os.path.join(work, "walk-module")
if r.returncode != 0 or run("extract", "-q", module, "-o", extracted).returncode != 0:
    fail("build --tag", r.stderr.decode().strip())
else:
    with open(os.path.join(extracted, "config.json"), encoding="utf-8") as f:
        delays = [e["Delay"] for e in json.load(f)["Frames"]]
    if delays != [150, 80]:
        fail("build --tag", f"delays {delays}")
    else:
        ok("build --tag", "the module plays the tag's 2 frames at 150 and 80 ms")

print(f"{passed} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
