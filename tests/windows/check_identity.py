#!/usr/bin/env python3
"""The Windows clip module's identity, read off the built file.

Checks the file name, the PE32+ header (base, characteristics, time stamps),
the export directory, the version block (with its blocks in stored order),
the resource section carried in .clipres, the imports of the module, the
converter DLL and the tool, and whether a signature is present.
"""
import argparse
import os
import struct
import sys

import pefile

# Windows system DLLs an image may import; anything else would have to ship
# beside it.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "ole32.dll", "user32.dll", "advapi32.dll", "shell32.dll",
               "ws2_32.dll", "bcrypt.dll", "oleaut32.dll", "gdi32.dll"}

DLL_CHARACTERISTICS = (pefile.DLL_CHARACTERISTICS["IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE"]
                       | pefile.DLL_CHARACTERISTICS["IMAGE_DLLCHARACTERISTICS_NX_COMPAT"]
                       | pefile.DLL_CHARACTERISTICS["IMAGE_DLLCHARACTERISTICS_NO_SEH"]
                       | pefile.DLL_CHARACTERISTICS["IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE"])

STRING_KEYS = ["Comments", "CompanyName", "FileDescription", "FileVersion", "InternalName", "LegalCopyright",
               "LegalTrademarks", "OriginalFilename", "ProductName", "ProductVersion", "Assembly Version"]


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def __call__(self, ok, what):
        print(("ok: " if ok else "FAILED: ") + what)
        if ok:
            self.passed += 1
        else:
            self.failed += 1
        return ok


def version_blocks(data):
    """The version block as (key, value, children) tuples, in stored order.

    Each node: wLength, wValueLength, wType, a UTF-16 key, padding to 4, the
    value, padding to 4, then children up to wLength."""
    def node(offset):
        length, value_length, kind = struct.unpack_from("<HHH", data, offset)
        end = offset + length
        key_end = offset + 6
        while data[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = data[offset + 6:key_end].decode("utf-16-le")
        pos = (key_end + 2 + 3) & ~3
        value_bytes = value_length * 2 if kind == 1 else value_length
        value = data[pos:pos + value_bytes]
        if kind == 1:
            value = value.decode("utf-16-le").rstrip("\0")
        pos = (pos + value_bytes + 3) & ~3
        children = []
        while pos < end:
            child, pos = node(pos)
            children.append(child)
            pos = (pos + 3) & ~3
        return (key, value, children), end
    root, _ = node(0)
    return root


def check_version_block(check, pe, args, file_name):
    resources = [(t.id, e.id, lang.id, lang.data.struct)
                 for t in pe.DIRECTORY_ENTRY_RESOURCE.entries
                 for e in t.directory.entries for lang in e.directory.entries]
    check([(r[0], r[1], r[2]) for r in resources] == [(16, 1, 0)],
          "one resource, VS_VERSIONINFO type 16, id 1, language 0 (got %s)" % [r[:3] for r in resources])
    entry = resources[0][3]
    key, fixed, children = version_blocks(pe.get_data(entry.OffsetToData, entry.Size))
    check(key == "VS_VERSION_INFO", "version block root key")
    fields = struct.unpack_from("<13I", fixed)
    major, minor, build, revision = (int(x) for x in args.version.split("."))
    ms, ls = (major << 16) | minor, (build << 16) | revision
    check(fields == (0xFEEF04BD, 0x00010000, ms, ls, ms, ls, 0x3F, 0, 0x4, 0x2, 0, 0, 0),
          "fixed part: signature, version %s for file and product, mask 0x3F, flags 0, OS 4, DLL, date 0"
          % args.version)
    check([c[0] for c in children] == ["VarFileInfo", "StringFileInfo"], "VarFileInfo before StringFileInfo")
    var = dict((c[0], c) for c in children).get("VarFileInfo")
    strings = dict((c[0], c) for c in children).get("StringFileInfo")
    if var:
        translation = var[2][0] if var[2] else ("", b"", [])
        check(translation[0] == "Translation" and translation[1] == struct.pack("<HH", 0, 0x04B0),
              "Translation: language 0, code page 1200")
    if strings:
        tables = strings[2]
        check([t[0] for t in tables] == ["000004b0"], "one string table, 000004b0")
        if tables:
            entries = [(c[0], c[1]) for c in tables[0][2]]
            expected = list(zip(STRING_KEYS, ["", args.company, "Vistrelle", args.version, file_name,
                                              args.copyright, "", file_name, "Vistrelle", args.version,
                                              args.version]))
            check(entries == expected, "string table keys and values, in order (got %s)" % entries)


def check_exports(check, pe, args):
    exports = pe.DIRECTORY_ENTRY_EXPORT
    d = exports.struct
    check((d.Base, d.NumberOfFunctions, d.NumberOfNames) == (1, 2, 2),
          "export directory: base 1, two functions, two names")
    names = [pe.get_string_at_rva(pe.get_dword_at_rva(d.AddressOfNames + 4 * i)) for i in range(d.NumberOfNames)]
    check(names == [b"GetImages", b"GetName"], "names in ascending order (got %s)" % names)
    by_name = {s.name: s.ordinal for s in exports.symbols}
    check(by_name == {b"GetName": 1, b"GetImages": 2}, "GetName is ordinal 1, GetImages ordinal 2")
    wanted = b"\\" + (args.name + ".dll").encode(args.charset)
    got = pe.get_string_at_rva(d.Name, 256)
    check(got == wanted, "DLL name is backslash, name in %s, .dll: %s (got %s)" % (args.charset, wanted.hex(), got.hex()))
    check(d.TimeDateStamp == pe.FILE_HEADER.TimeDateStamp, "export time stamp equals the file header's")


def check_imports(check, path, allowed):
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories([pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]])
    dlls = sorted({e.dll.decode().lower() for e in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])})
    extra = [d for d in dlls if d not in allowed and not d.startswith("api-ms-win-")]
    check(not extra, "%s imports only Windows system DLLs%s (%s)"
          % (os.path.basename(path), " and the converter" if "morvane.dll" in allowed else "", ", ".join(dlls)))


def check_stamped_layout(check, pe):
    """What stamping a clip into the template rewrote: the last two sections,
    the image size and the checksum."""
    names = [s.Name.rstrip(b"\0") for s in pe.sections]
    check(names[-2:] == [b".clipres", b".rsrc"], "the resource section and the version block are the last sections (%s)"
          % b" ".join(names).decode())
    last = pe.sections[-1]
    align = pe.OPTIONAL_HEADER.SectionAlignment
    end = last.VirtualAddress + max(last.Misc_VirtualSize, last.SizeOfRawData)
    check(pe.OPTIONAL_HEADER.SizeOfImage == (end + align - 1) // align * align,
          "SizeOfImage ends with the last section (0x%x)" % pe.OPTIONAL_HEADER.SizeOfImage)
    check(pe.OPTIONAL_HEADER.CheckSum == pe.generate_checksum(),
          "the checksum is the image's (0x%08x)" % pe.OPTIONAL_HEADER.CheckSum)
    check(pe.OPTIONAL_HEADER.AddressOfEntryPoint == 0, "no entry routine: the module needs no initialisation")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--module", required=True)
    parser.add_argument("--name", required=True, help="the clip name (UTF-8)")
    parser.add_argument("--charset", default="big5", help="the export directory's code page (Python codec)")
    parser.add_argument("--company", required=True)
    parser.add_argument("--copyright", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--resources", required=True, help="the packer's resource section file")
    parser.add_argument("--converter", required=True, help="Morvane.dll")
    parser.add_argument("--tool", help="vistrelle.exe")
    parser.add_argument("--image-base", type=lambda s: int(s, 0), default=0x180000000)
    parser.add_argument("--signed", action="store_true", help="expect a certificate table")
    parser.add_argument("--stamped", action="store_true", help="expect a link time stamp")
    args = parser.parse_args()

    check = Checks()
    file_name = args.name + ".dll"
    check(os.path.basename(args.module) == file_name, "file name is the clip name plus .dll")
    pe = pefile.PE(args.module)
    check(pe.OPTIONAL_HEADER.Magic == 0x20B and pe.FILE_HEADER.Machine == 0x8664 and pe.is_dll(),
          "a PE32+ DLL for x86-64")
    check(pe.OPTIONAL_HEADER.ImageBase == args.image_base, "preferred base 0x%x" % args.image_base)
    check(pe.OPTIONAL_HEADER.DllCharacteristics == DLL_CHARACTERISTICS,
          "DLL characteristics: dynamic base, NX compatible, no SEH, terminal-server aware (0x%04x, got 0x%04x)"
          % (DLL_CHARACTERISTICS, pe.OPTIONAL_HEADER.DllCharacteristics))
    if args.stamped:
        check(pe.FILE_HEADER.TimeDateStamp != 0, "a link time stamp in the file header")
    else:
        check(pe.FILE_HEADER.TimeDateStamp == 0, "no time stamp in the file header")
    check(hasattr(pe, "DIRECTORY_ENTRY_BASERELOC"), "base relocations present")
    check_exports(check, pe, args)
    check_version_block(check, pe, args, file_name)

    sections = {s.Name.rstrip(b"\0"): s for s in pe.sections}
    clipres = sections.get(b".clipres")
    with open(args.resources, "rb") as f:
        packed = f.read()
    check(clipres is not None and clipres.get_data()[:len(packed)] == packed
          and clipres.Misc_VirtualSize >= len(packed),
          ".clipres holds the packer's resource section (%d bytes)" % len(packed))
    check(not any(name.startswith(b"/") or name.startswith(b".debug") for name in sections),
          "no debug sections (%s)" % b" ".join(sections).decode())

    check_imports(check, args.module, {"morvane.dll"})
    check_stamped_layout(check, pe)
    check_imports(check, args.converter, SYSTEM_DLLS)
    if args.tool:
        check_imports(check, args.tool, SYSTEM_DLLS | {"morvane.dll"})

    security = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]]
    if args.signed:
        ok = security.VirtualAddress != 0 and security.Size > 8
        if ok:
            with open(args.module, "rb") as f:
                f.seek(security.VirtualAddress)
                length, revision, kind = struct.unpack("<IHH", f.read(8))
            ok = length <= security.Size and revision == 0x0200 and kind == 0x0002
        check(ok, "certificate table holds a PKCS #7 signature (WIN_CERTIFICATE revision 2, type 2)")
    else:
        check(security.VirtualAddress == 0 and security.Size == 0, "no certificate table before signing")

    print("%d passed, %d failed" % (check.passed, check.failed))
    return 0 if check.failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
