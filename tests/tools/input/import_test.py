#!/usr/bin/env python3
"""pack reads what artists already have. Each input is made here with Pillow;
the packed clip is extracted again and every frame compared with the frame
Pillow itself composes (as a viewer shows it), with the delays in ms. Damaged
inputs give a clear message and write nothing."""
import io
import json
import os
import struct
import subprocess
import sys
import tempfile
import zlib

from PIL import Image, ImageSequence

tool, default_package, default_resources, default_module = sys.argv[1:5]
failures = []
checked = 0


def run(*args):
    return subprocess.run([tool, *args], capture_output=True)


def fail(case, why):
    failures.append(f"{case}: {why}")
    print(f"FAIL {case}: {why}")


def solid_frames(colours, size=(8, 6), boxes=None):
    frames = []
    for i, colour in enumerate(colours):
        im = Image.new("RGBA", size, (0, 0, 0, 0))
        x0, y0, x1, y1 = boxes[i] if boxes else (i, 0, i + 3, 2)
        for x in range(x0, x1):
            for y in range(y0, y1):
                im.putpixel((x, y), colour)
        frames.append(im)
    return frames


def reference_frames(path):
    """Pillow's own composed frames and their durations."""
    im = Image.open(path)
    out = []
    for frame in ImageSequence.Iterator(im):
        out.append((frame.convert("RGBA").copy(), frame.info.get("duration")))
    return out


def packed_frames(case, package, work):
    """The clip's frames in frame-table order, placed on the canvas, and delays."""
    folder = os.path.join(work, case + "-out")
    r = run("extract", "-q", package, "-o", folder)
    if r.returncode != 0:
        raise RuntimeError(r.stderr.decode())
    with open(os.path.join(folder, "config.json"), encoding="utf-8") as f:
        config = json.load(f)
    frames = []
    for entry in config["Frames"]:
        canvas = Image.new("RGBA", (config["MaxSize_W"], config["MaxSize_H"]), (0, 0, 0, 0))
        bitmap = Image.open(os.path.join(folder, entry["Image"])).convert("RGBA")
        canvas.paste(bitmap, (entry["X"], entry["Y"]))
        frames.append((canvas, entry["Delay"]))
    return frames


def same_pixels(a, b):
    """Equal where visible; fully transparent pixels compare by alpha only
    (the stored form clears their colour)."""
    if a.size != b.size:
        return f"size {a.size} against {b.size}"
    for i, (p, q) in enumerate(zip(a.getdata(), b.getdata())):
        if p[3] == 0 and q[3] == 0:
            continue
        if p != q:
            return f"pixel {i % a.size[0]},{i // a.size[0]} is {p}, expected {q}"
    return None


def check_against(case, path, expected, expected_delays, work, extra=()):
    global checked
    checked += 1
    package = os.path.join(work, case + ".lzma")
    r = run("pack", "-q", path, "-o", package, *extra)
    if r.returncode != 0:
        return fail(case, f"pack exited {r.returncode}: {r.stderr.decode().strip()}")
    got = packed_frames(case, package, work)
    if len(got) != len(expected):
        return fail(case, f"{len(got)} frames, expected {len(expected)}")
    for i, ((image, delay), want) in enumerate(zip(got, expected)):
        why = same_pixels(image, want)
        if why:
            return fail(case, f"frame {i + 1}: {why}")
    delays = [d for _, d in got]
    if delays != expected_delays:
        return fail(case, f"delays {delays}, expected {expected_delays}")
    print(f"ok   {case}: {len(got)} frames, delays {delays}")


def check_animation(case, path, expected_delays, work):
    ref = reference_frames(path)
    check_against(case, path, [f for f, _ in ref], expected_delays, work)


def check_refused(case, path, says, work, extra=()):
    global checked
    checked += 1
    out = os.path.join(work, case + ".refused.lzma")
    r = run("pack", path, "-o", out, *extra)
    message = r.stderr.decode()
    if r.returncode != 1:
        return fail(case, f"exit {r.returncode}, expected 1: {message}")
    if says not in message:
        return fail(case, f"message {message.strip()!r} does not say {says!r}")
    if os.path.exists(out):
        return fail(case, "an output was written")
    print(f"ok   {case}: {message.strip()}")


def png_chunks(data):
    at, out = 8, []
    while at < len(data):
        (length,) = struct.unpack(">I", data[at:at + 4])
        out.append((data[at + 4:at + 8], data[at:at + 12 + length]))
        at += 12 + length
    return out


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)


def sheet(work, name, frames_json, image, tags=None, layout="hash", meta_size=None):
    image_name = name + ".png"
    image.save(os.path.join(work, image_name))
    meta = {"app": "test", "image": image_name, "format": "RGBA8888",
            "size": {"w": meta_size[0], "h": meta_size[1]} if meta_size else {"w": image.width, "h": image.height},
            "scale": "1"}
    if tags is not None:
        meta["frameTags"] = tags
    if layout == "hash":
        frames = {n: f for n, f in frames_json}
    else:
        frames = [dict(filename=n, **f) for n, f in frames_json]
    path = os.path.join(work, name + ".json")
    with open(path, "w", encoding="utf-8") as f:
        json.dump({"frames": frames, "meta": meta}, f)
    return path


def sheet_frame(x, y, w, h, duration=None, trim=None, source=None):
    f = {"frame": {"x": x, "y": y, "w": w, "h": h}, "rotated": False, "trimmed": trim is not None,
         "spriteSourceSize": {"x": trim[0], "y": trim[1], "w": w, "h": h} if trim else {"x": 0, "y": 0, "w": w, "h": h},
         "sourceSize": {"w": source[0], "h": source[1]} if source else {"w": w, "h": h}}
    if duration is not None:
        f["duration"] = duration
    return f


with tempfile.TemporaryDirectory() as work:
    w = lambda name: os.path.join(work, name)
    red, green, blue = (255, 0, 0, 255), (0, 255, 0, 255), (0, 0, 255, 128)

    # ---- animated GIF: disposal, transparency, offsets; centiseconds to ms ----
    # Disposal to background clears to transparent, as browsers show it (Pillow
    # paints the background colour instead): each frame shows itself alone.
    frames = solid_frames([red, green, red])
    frames[0].save(w("background.gif"), save_all=True, append_images=frames[1:], duration=[100, 250, 70], disposal=2,
                   loop=0)
    check_against("GIF, disposal to background", w("background.gif"), frames, [100, 250, 70], work)
    frames = solid_frames([red, green, (0, 0, 255, 255)], boxes=[(0, 0, 8, 6), (2, 2, 4, 4), (5, 1, 7, 3)])
    frames[0].save(w("none.gif"), save_all=True, append_images=frames[1:], duration=[40, 50, 60], disposal=1, loop=0)
    check_animation("GIF, frames drawn over (offsets)", w("none.gif"), [40, 50, 60], work)
    frames = solid_frames([red, green, (0, 0, 255, 255)], boxes=[(0, 0, 4, 3), (4, 3, 8, 6), (2, 0, 6, 6)])
    frames[0].save(w("previous.gif"), save_all=True, append_images=frames[1:], duration=[30, 40, 50],
                   disposal=[1, 3, 3], loop=0)
    check_animation("GIF, restore to previous", w("previous.gif"), [30, 40, 50], work)

    # Interlaced (Pillow interlaces GIFs of 16 pixels and more a side).
    frames = solid_frames([red, green], size=(20, 18), boxes=[(0, 0, 20, 18), (3, 5, 17, 16)])
    frames[0].save(w("interlaced.gif"), save_all=True, append_images=frames[1:], duration=[120, 80], disposal=1,
                   loop=0, interlace=True)
    check_animation("GIF, interlaced", w("interlaced.gif"), [120, 80], work)
    # A GIF without delays needs --delay; it is not guessed.
    frames = solid_frames([red, green])
    frames[0].save(w("nodelay.gif"), save_all=True, append_images=frames[1:], duration=0, disposal=2, loop=0)
    check_refused("GIF without delays", w("nodelay.gif"), "has no delay (0 centiseconds); give --delay", work)
    check_against("GIF without delays, --delay given", w("nodelay.gif"), frames, [90, 90], work,
                  extra=("--delay", "90"))

    # ---- APNG: dispose and blend operations; num/den to ms ----
    # Pillow's own APNG compositing gets "over" wrong on translucent pixels, so
    # the expected frames are composed with its alpha_composite.
    frames = solid_frames([red, green, blue])
    frames[0].save(w("over.png"), save_all=True, append_images=frames[1:], duration=[100, 250, 70], disposal=0,
                   blend=1, loop=0)
    over = [frames[0], Image.alpha_composite(frames[0], frames[1])]
    over.append(Image.alpha_composite(over[1], frames[2]))
    check_against("APNG, blend over, dispose none", w("over.png"), over, [100, 250, 70], work)
    frames[0].save(w("source.png"), save_all=True, append_images=frames[1:], duration=[20, 30, 40], disposal=1,
                   blend=0, loop=0)
    check_animation("APNG, blend source, dispose background", w("source.png"), [20, 30, 40], work)
    frames = solid_frames([red, green, blue], boxes=[(0, 0, 8, 6), (1, 1, 3, 3), (4, 2, 8, 6)])
    frames[0].save(w("previous.png"), save_all=True, append_images=frames[1:], duration=[10, 20, 30], disposal=2,
                   blend=1, loop=0)
    # The first frame's "previous" is the blank canvas; later frames go over it.
    check_against("APNG, dispose previous", w("previous.png"), frames, [10, 20, 30], work)

    # A default image that is not part of the animation is left out.
    frames = solid_frames([red, green, blue])
    frames[0].save(w("default.png"), save_all=True, append_images=frames[1:], duration=[10, 20, 30],
                   default_image=True, disposal=1, loop=0)
    # (Pillow gives the animation frames the first durations of the list.)
    check_against("APNG with a separate default image", w("default.png"), frames[1:], [10, 20], work)

    # ---- animated WebP ----
    frames = solid_frames([red, green, blue])
    frames[0].save(w("anim.webp"), save_all=True, append_images=frames[1:], duration=[100, 250, 70], lossless=True,
                   loop=0)
    check_animation("animated WebP", w("anim.webp"), [100, 250, 70], work)

    # ---- sprite sheets ----
    atlas = Image.new("RGBA", (12, 4), (0, 0, 0, 0))
    cells = [red, green, blue]
    for i, c in enumerate(cells):
        for x in range(i * 4, i * 4 + 4):
            for y in range(4):
                atlas.putpixel((x, y), c)
    full = [Image.new("RGBA", (4, 4), c) for c in cells]
    for layout in ("hash", "array"):
        path = sheet(work, "aseprite-" + layout,
                     [(f"walk {i}.aseprite", sheet_frame(i * 4, 0, 4, 4, duration=100 + i)) for i in range(3)], atlas,
                     layout=layout)
        check_against(f"Aseprite json-{layout}", path, full, [100, 101, 102], work)
    tags = [{"name": "bounce", "from": 0, "to": 2, "direction": "pingpong"},
            {"name": "back", "from": 1, "to": 2, "direction": "reverse"}]
    path = sheet(work, "tagged", [(f"f{i}", sheet_frame(i * 4, 0, 4, 4, duration=10 * (i + 1))) for i in range(3)],
                 atlas, tags=tags)
    check_against("Aseprite frame tag, ping-pong", path, [full[0], full[1], full[2], full[1]], [10, 20, 30, 20], work,
                  extra=("--tag", "bounce"))
    check_against("Aseprite frame tag, reverse", path, [full[2], full[1]], [30, 20], work, extra=("--tag", "back"))
    # Trimmed: 2x2 cells placed by spriteSourceSize on a 6x5 source.
    trimmed = [sheet_frame(i * 4, 0, 2, 2, duration=50, trim=(i + 1, i), source=(6, 5)) for i in range(3)]
    path = sheet(work, "trimmed", [(f"t{i}", t) for i, t in enumerate(trimmed)], atlas)
    expected = []
    for i, c in enumerate(cells):
        im = Image.new("RGBA", (6, 5), (0, 0, 0, 0))
        im.paste(Image.new("RGBA", (2, 2), c), (i + 1, i))
        expected.append(im)
    check_against("trimmed frames placed by spriteSourceSize", path, expected, [50, 50, 50], work)
    # TexturePacker (hash and array) has no durations: the delay comes from --delay.
    for layout in ("hash", "array"):
        path = sheet(work, "tp-" + layout, [(f"hero_{i}.png", sheet_frame(i * 4, 0, 4, 4)) for i in range(3)], atlas,
                     layout=layout)
        check_against(f"TexturePacker JSON {layout}", path, full, [60, 60, 60], work, extra=("--delay", "60"))
        if layout == "hash":
            check_refused("TexturePacker sheet without --delay", path, "has no delay", work)

    # The sheet's image given alone packs as one frame, and says where the sheet is.
    checked += 1
    r = run("pack", w("aseprite-hash.png"), "-o", w("sheet-image.lzma"))
    if r.returncode != 0 or "aseprite-hash.json beside it is a sprite sheet of this image" not in r.stderr.decode():
        fail("sheet image given alone", f"exit {r.returncode}: {r.stderr.decode().strip()!r}")

    # ---- damaged and refused inputs: a clear message, nothing written ----
    data = open(w("background.gif"), "rb").read()
    open(w("cut.gif"), "wb").write(data[: len(data) * 2 // 3])
    check_refused("truncated GIF", w("cut.gif"), "GIF", work)
    # A frame whose rectangle leaves the logical screen: refused, not clipped.
    data = open(w("none.gif"), "rb").read()
    descriptor = b"\x2c" + struct.pack("<HHHH", 0, 0, 8, 6)
    assert descriptor in data
    open(w("offscreen.gif"), "wb").write(data.replace(descriptor, b"\x2c" + struct.pack("<HHHH", 3, 0, 8, 6), 1))
    check_refused("GIF frame leaving the screen", w("offscreen.gif"), "frame 1 (8 x 6 at 3,0) leaves the 8 x 6 screen",
                  work)
    apng = open(w("over.png"), "rb").read()
    kept = [raw for kind, raw in png_chunks(apng)]
    fdats = [i for i, (kind, _) in enumerate(png_chunks(apng)) if kind == b"fdAT"]
    open(w("missing-fdat.png"), "wb").write(apng[:8] + b"".join(r for i, r in enumerate(kept) if i != fdats[-1]))
    check_refused("APNG with a missing fdAT", w("missing-fdat.png"), "APNG", work)
    broken = bytearray(apng)
    at = apng.index(b"fdAT") + 6
    broken[at] ^= 0xFF
    open(w("bad-crc.png"), "wb").write(bytes(broken))
    check_refused("APNG with a damaged fdAT", w("bad-crc.png"), "fails its CRC", work)
    controls = [i for i, (kind, _) in enumerate(png_chunks(apng)) if kind == b"acTL"]
    actl = png_chunks(apng)[controls[0]][1]
    more = chunk(b"acTL", struct.pack(">II", 4, 0))
    open(w("count.png"), "wb").write(apng.replace(actl, more))
    check_refused("APNG announcing more frames than it holds", w("count.png"), "acTL announces 4 frames", work)
    odd = bytearray(apng)
    fctl = apng.index(b"fcTL")
    odd[fctl + 4 + 20:fctl + 4 + 24] = struct.pack(">HH", 1, 3)  # 1/3 s
    odd = bytes(odd)
    body = odd[fctl:fctl + 4 + 26]
    odd = odd[:fctl + 4 + 26] + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF) + odd[fctl + 4 + 26 + 4:]
    open(w("third.png"), "wb").write(odd)
    check_refused("APNG delay of 1/3 s", w("third.png"), "not a whole number of milliseconds", work)
    webp = open(w("anim.webp"), "rb").read()
    open(w("cut.webp"), "wb").write(webp[: len(webp) - 10])
    check_refused("truncated WebP", w("cut.webp"), "WebP", work)
    path = sheet(work, "outside", [("a", sheet_frame(8, 0, 8, 4, duration=10))], atlas)
    check_refused("sheet rectangle leaving the image", path, "leaves the 12 x 4 sheet image", work)
    path = sheet(work, "size", [("a", sheet_frame(0, 0, 4, 4, duration=10))], atlas, meta_size=(24, 8))
    check_refused("sheet whose meta.size is not the image's", path, "\"meta\".\"size\" is 24 x 8", work)
    rotated = sheet_frame(0, 0, 4, 4, duration=10)
    rotated["rotated"] = True
    path = sheet(work, "rotated", [("a", rotated)], atlas)
    check_refused("rotated sheet frame", path, "is rotated in the sheet", work)
    path = sheet(work, "tags", [("a", sheet_frame(0, 0, 4, 4, duration=10))], atlas, tags=tags)
    check_refused("unknown frame tag", path, "no frame tag \"run\"; the sheet has \"bounce\", \"back\"", work,
                  extra=("--tag", "run"))
    open(w("notes.txt"), "w").write("hello")
    check_refused("a text file", w("notes.txt"), "accepted: an animated GIF, APNG or WebP", work)
    check_refused("a package given to pack", default_package, "accepted:", work)
    check_refused("a GIF among PNG frames", w("cut.gif"), "give it as the only input", work,
                  extra=(w("trimmed.png"),))
    check_refused("GIF given a negative position", w("background.gif"), "leaves the canvas", work,
                  extra=("--position", "-1,0", "--position", "0,0", "--position", "0,0"))

    # ---- a frame list out of natural order: a warning, packed as given ----
    checked += 1
    for i in (1, 2, 10):
        Image.new("RGBA", (2, 2), (i, 0, 0, 255)).save(w(f"walk_{i}.png"))
    r = run("pack", w("walk_10.png"), w("walk_2.png"), w("walk_1.png"), "-o", w("order.lzma"))
    if r.returncode != 0 or b"warning: the frames are not in natural order" not in r.stderr:
        fail("frame list out of natural order", f"exit {r.returncode}, stderr {r.stderr.decode()!r}")
    else:
        print("ok   frame list out of natural order: warned")

    # ---- a folder that extract wrote packs back byte for byte ----
    checked += 1
    run("extract", "-q", default_module, "-o", w("extracted"))
    r = run("pack", "-q", w("extracted"), "-o", w("again.lzma"), "--resources", w("again.bin"))
    if r.returncode != 0:
        fail("extracted folder", r.stderr.decode())
    elif open(w("again.lzma"), "rb").read() != open(default_package, "rb").read() or \
            open(w("again.bin"), "rb").read() != open(default_resources, "rb").read():
        fail("extracted folder", "the package or the resource section differs from the build's")
    else:
        print("ok   a folder that extract wrote packs back to the same package and section")
    checked += 1
    r = run("pack", w("extracted"), "-o", w("changed.lzma"), "--delay", "5")
    if r.returncode != 2 or os.path.exists(w("changed.lzma")):
        fail("extracted folder with --delay", f"exit {r.returncode}: {r.stderr.decode()}")
    else:
        print("ok   an extracted folder with --delay is refused as a usage error")
    # One byte of a frame's IDAT flipped: refused by that file's name, by pack
    # and build alike, before anything is written (it was stored unchecked).
    frame3 = w("extracted/3.png")
    data = bytearray(open(frame3, "rb").read())
    idat = data.index(b"IDAT")
    data[idat + 4 + 10] ^= 0x01
    open(frame3, "wb").write(bytes(data))
    for command, out in (("pack", w("damaged.lzma")), ("build", w("damaged.so"))):
        checked += 1
        r = run(command, w("extracted"), "-o", out)
        message = r.stderr.decode()
        if r.returncode != 1 or "3.png: PNG data" not in message or "CRC" not in message or os.path.exists(out):
            fail(f"{command} of an extracted folder with a damaged frame", f"exit {r.returncode}: {message.strip()}")
        else:
            print(f"ok   {command} refuses an extracted folder whose frame's IDAT is damaged")

print(f"{checked - len(failures)} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
