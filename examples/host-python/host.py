#!/usr/bin/env python3
"""A Python host for clip modules, through ctypes: loads a module, prints its
name and frame table, decodes every frame and releases everything again.

    python3 host.py MODULE [--morvane PATH_TO_libMorvane.so.1]

Morvane is found by the loader (its SONAME, libMorvane.so.1) unless a path is given.
"""
import argparse
import ctypes
import json
import sys


class MorvaneImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_uint32), ("height", ctypes.c_uint32), ("rgba", ctypes.POINTER(ctypes.c_uint8))]


def bind(morvane):
    """Declares the Morvane functions this host calls; every pointer is a c_void_p."""
    p, size = ctypes.c_void_p, ctypes.c_size_t
    signatures = {
        "MorvaneLastErrorText": (ctypes.c_char_p, []),
        "MorvaneFreeNameString": (None, [p]),
        "MorvaneHandleTarget": (p, [ctypes.c_ssize_t]),
        "MorvaneHandleFree": (ctypes.c_int, [ctypes.c_ssize_t]),
        "MorvaneImageSetRoot": (p, [p]),
        "MorvaneImageSetRelease": (None, [p]),
        "MorvaneMapFind": (p, [p, ctypes.c_char_p, size]),
        "MorvaneTextData": (p, [p, ctypes.POINTER(size)]),
        "MorvaneBitmapDecode": (ctypes.POINTER(MorvaneImage), [p]),
        "MorvaneImageFree": (None, [ctypes.POINTER(MorvaneImage)]),
    }
    for name, (restype, argtypes) in signatures.items():
        function = getattr(morvane, name)
        function.restype, function.argtypes = restype, argtypes
    return morvane


def text(morvane, value):
    length = ctypes.c_size_t()
    data = morvane.MorvaneTextData(value, ctypes.byref(length))
    return ctypes.string_at(data, length.value).decode() if data else None


def main():
    parser = argparse.ArgumentParser(description="Load a clip module and read its clip")
    parser.add_argument("module")
    parser.add_argument("--morvane", default="libMorvane.so.1")
    args = parser.parse_args()

    morvane = bind(ctypes.CDLL(args.morvane))
    module = ctypes.CDLL(args.module)
    module.GetName.restype = ctypes.c_void_p  # not c_char_p: the block must be freed
    module.GetName.argtypes = []
    module.GetImages.restype = ctypes.c_int32
    module.GetImages.argtypes = [ctypes.POINTER(ctypes.c_ssize_t)]

    name = module.GetName()
    print("name:", ctypes.string_at(name).decode() if name else "(none)")
    morvane.MorvaneFreeNameString(name)

    handle = ctypes.c_ssize_t()
    if not module.GetImages(ctypes.byref(handle)):
        sys.exit("GetImages: " + morvane.MorvaneLastErrorText().decode())
    image_set = morvane.MorvaneHandleTarget(handle)
    try:
        root = morvane.MorvaneImageSetRoot(image_set)
        config = json.loads(text(morvane, morvane.MorvaneMapFind(root, b"config", 6)))
        bitmaps = morvane.MorvaneMapFind(root, b"bitmaps", 7)
        # The frame table says which bitmap each frame shows, and for how long.
        for frame in config["Frames"]:
            key = frame["Image"].encode()
            image = morvane.MorvaneBitmapDecode(morvane.MorvaneMapFind(bitmaps, key, len(key)))
            if not image:
                sys.exit(f"decoding {frame['Image']}: " + morvane.MorvaneLastErrorText().decode())
            print(f"frame {frame['Frame']}: {frame['Image']} {image.contents.width}x{image.contents.height} "
                  f"at {frame['X']},{frame['Y']} for {frame['Delay']} ms")
            morvane.MorvaneImageFree(image)
        count = len(config["Frames"])
        print("frames:", count)
    finally:
        morvane.MorvaneImageSetRelease(image_set)
        if not morvane.MorvaneHandleFree(handle):
            sys.exit("releasing the handle: " + morvane.MorvaneLastErrorText().decode())


if __name__ == "__main__":
    main()
