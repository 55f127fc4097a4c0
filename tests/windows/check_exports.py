#!/usr/bin/env python3
"""Checks Morvane.dll's export table against the committed list.

    check_exports.py Morvane.dll Morvane.dll.exports [--update]

The list gives each export's ordinal and name, one a line. A host that
imports by name or by ordinal finds what it was built against: an export
removed, renamed or moved to another ordinal fails; one added asks for the
list to be refreshed (--update) in the same commit. Exits 1 naming each
difference."""
import sys

import pefile


def committed(path):
    exports = {}
    for line in open(path, encoding="utf-8"):
        if line.strip() and not line.startswith("#"):
            ordinal, name = line.split()
            exports[int(ordinal)] = name
    return exports


def built(path):
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_EXPORT"]])
    return {symbol.ordinal: symbol.name.decode() if symbol.name else "(no name)"
            for symbol in pe.DIRECTORY_ENTRY_EXPORT.symbols}


def main():
    dll, listed = sys.argv[1], sys.argv[2]
    have = built(dll)
    if sys.argv[3:] == ["--update"]:
        with open(listed, "w", encoding="utf-8") as out:
            out.write("# Morvane.dll's exports, ordinal and name (tests/windows/check_exports.py --update)\n")
            for ordinal in sorted(have):
                out.write(f"{ordinal} {have[ordinal]}\n")
        print(f"check_exports: wrote {len(have)} exports to {listed}")
        return
    want = committed(listed)
    changed = [f"ordinal {o}: listed {want[o]}, exported {have.get(o, 'nothing')}"
               for o in sorted(want) if have.get(o) != want[o]]
    added = [f"ordinal {o}: {have[o]}" for o in sorted(set(have) - set(want))]
    for fault in changed:
        print("check_exports:", fault, file=sys.stderr)
    if changed:
        sys.exit("check_exports: exports removed or moved; a changed function gets a new name (docs/abi.md)")
    if added:
        print("check_exports: new exports:", *added, sep="\n  ", file=sys.stderr)
        sys.exit("check_exports: refresh the list in the same commit (check_exports.py DLL LIST --update)")
    print(f"check_exports: {len(have)} exports at their listed ordinals")


if __name__ == "__main__":
    main()
