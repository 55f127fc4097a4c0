#!/usr/bin/env python3
"""A Python host for clip modules, through ctypes: loads a module, prints its
name and frame table, decodes every frame and releases everything again.

    python3 host.py MODULE [--morvane PATH_TO_libMorvane.so.1]

Morvane is found by the loader (its SONAME, libMorvane.so.1) unless a path is given.
"""
import argparse
import ctypes
import sys


class MorvaneImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_uint32), ("height", ctypes.c_uint32), ("rgba", ctypes.POINTER(ctypes.c_uint8))]


# Structs Morvane fills start with their size, which the caller sets; the
# library writes no more than that, so a newer library serves this host as is.
class MorvaneClip(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("canvasWidth", ctypes.c_int32), ("canvasHeight", ctypes.c_int32),
                ("repeatOffsetX", ctypes.c_int32), ("repeatOffsetY", ctypes.c_int32),
                ("layer", ctypes.c_int32), ("frameCount", ctypes.c_size_t)]


class MorvaneFrame(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("number", ctypes.c_int32), ("image", ctypes.c_void_p),
                ("imageLength", ctypes.c_size_t), ("bitmap", ctypes.c_void_p), ("bitmapIndex", ctypes.c_size_t),
                ("x", ctypes.c_int32), ("y", ctypes.c_int32),
                ("delay", ctypes.c_int32)]


def bind(morvane):
    """Declares the Morvane functions this host calls; every pointer is a c_void_p."""
    p, size = ctypes.c_void_p, ctypes.c_size_t
    signatures = {
        "MorvaneLastErrorText": (ctypes.c_char_p, []),
        "MorvaneNameStringFree": (None, [p]),
        "MorvaneHandleTarget": (p, [ctypes.c_ssize_t]),
        "MorvaneHandleFree": (ctypes.c_int, [ctypes.c_ssize_t]),
        "MorvaneImageSetRelease": (None, [p]),
        "MorvaneImageSetGetClip": (ctypes.c_int, [p, ctypes.POINTER(MorvaneClip)]),
        "MorvaneImageSetGetFrame": (ctypes.c_int, [p, size, ctypes.POINTER(MorvaneFrame)]),
        "MorvaneBitmapDecode": (ctypes.POINTER(MorvaneImage), [p]),
        "MorvaneImageFree": (None, [ctypes.POINTER(MorvaneImage)]),
    }
    for name, (restype, argtypes) in signatures.items():
        function = getattr(morvane, name)
        function.restype, function.argtypes = restype, argtypes
    return morvane


def main():
    parser = argparse.ArgumentParser(description="Load a clip module and read its clip")
    parser.add_argument("module")
    parser.add_argument("--morvane", default="libMorvane.so.1")
    args = parser.parse_args()

    # A library that cannot be loaded, or lacks a function, is said in one line.
    try:
        morvane = bind(ctypes.CDLL(args.morvane))
    except (OSError, AttributeError) as e:
        sys.exit(f"host.py: Morvane: {e}")
    try:
        module = ctypes.CDLL(args.module)
        module.GetName.restype = ctypes.c_void_p  # not c_char_p: the block must be freed
        module.GetName.argtypes = []
        module.GetImages.restype = ctypes.c_int32
        module.GetImages.argtypes = [ctypes.POINTER(ctypes.c_ssize_t)]
    except (OSError, AttributeError) as e:
        sys.exit(f"host.py: {e}")

    name = module.GetName()
    print("name:", ctypes.string_at(name).decode() if name else "(none)")
    morvane.MorvaneNameStringFree(name)

    handle = ctypes.c_ssize_t()
    if not module.GetImages(ctypes.byref(handle)):
        sys.exit("GetImages: " + morvane.MorvaneLastErrorText().decode())
    image_set = morvane.MorvaneHandleTarget(handle)
    try:
        clip = MorvaneClip(size=ctypes.sizeof(MorvaneClip))
        if not morvane.MorvaneImageSetGetClip(image_set, ctypes.byref(clip)):
            sys.exit("the frame table: " + morvane.MorvaneLastErrorText().decode())
        # The frame table says which bitmap each frame shows, where, and for how long.
        for index in range(clip.frameCount):
            frame = MorvaneFrame(size=ctypes.sizeof(MorvaneFrame))
            if not morvane.MorvaneImageSetGetFrame(image_set, index, ctypes.byref(frame)):
                sys.exit(f"frame {index + 1}: " + morvane.MorvaneLastErrorText().decode())
            key = ctypes.string_at(frame.image, frame.imageLength).decode()
            image = morvane.MorvaneBitmapDecode(frame.bitmap)
            if not image:
                sys.exit(f"decoding {key}: " + morvane.MorvaneLastErrorText().decode())
            print(f"frame {frame.number}: {key} {image.contents.width}x{image.contents.height} "
                  f"at {frame.x},{frame.y} for {frame.delay} ms")
            morvane.MorvaneImageFree(image)
        print("frames:", clip.frameCount)
    finally:
        morvane.MorvaneImageSetRelease(image_set)
        if not morvane.MorvaneHandleFree(handle):
            sys.exit("releasing the handle: " + morvane.MorvaneLastErrorText().decode())


if __name__ == "__main__":
    main()
