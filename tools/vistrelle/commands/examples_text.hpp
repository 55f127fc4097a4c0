/*
 * Supplies the help examples as a compile-time table of command name and text pairs, at most one
 * row per command, that can be searched by name. The texts are literals laid out by hand: a
 * command line is indented by two spaces and its explanation by ten, and the last line ends with a
 * newline too. A search has to allow for no match, since studio has no row here.
 */
#pragma once
// The examples each command's help ends with; the man pages show them as
// their EXAMPLES section (tools/docs/help_docs.py reads the help).
#include <string_view>

namespace vistrelle::cli {

// Both views borrow their characters. The rows below point at string literals, which last for the
// whole run; a row built from a temporary std::string would be left pointing at freed memory.
struct CommandExamples {
  std::string_view command;  // empty: the tool's own help
  std::string_view text;     // "Examples:" and entries as the help lays out options
};

// Adjacent literals in a row are joined into one text, so the comma after the command name is what
// separates the two members, and a line without its "\n" would run into the next. The array takes
// its size from its rows, and inline lets the source files that include this header share one
// table.
inline constexpr CommandExamples kCommandExamples[] = {
    {"",
     "Examples:\n"
     "  vistrelle build frames/ --name Walk -o Walk.so\n"
     "          make a Linux clip module from a folder of PNG frames (80 ms each)\n"
     "  vistrelle inspect Walk.so\n"
     "          check the module and show what it holds\n"
     "  vistrelle help build\n"
     "          what build takes, as build --help says it\n"},
    {"pack",
     "Examples:\n"
     "  vistrelle pack frames/ --name Walk -o walk.lzma\n"
     "          pack a folder of PNG frames, in natural order and 80 ms each, into a package\n"
     "  vistrelle pack walk.gif --name Walk -o walk.lzma --resources walk.bin\n"
     "          an animated GIF keeps its own delays; also write the module's resource section\n"},
    {"build",
     "Examples:\n"
     "  vistrelle build frames/ --name Walk -o Walk.so\n"
     "          a Linux module from a folder of PNG frames; each frame shows for 80 ms\n"
     "  vistrelle build frames/ --name Walk --delay 100,50,80 -o Walk.dll\n"
     "          a Windows module (the .dll says so), one delay per frame in milliseconds\n"
     "  vistrelle build walk.gif --fps 12 -o out/ --name Walk\n"
     "          an animated GIF at 12 frames a second, written as out/Walk.so\n"
     "  vistrelle build hero.json --tag run --name Run -o Run.so\n"
     "          the frames of a sprite sheet's \"run\" tag (give the sheet's JSON, not its PNG)\n"
     "  vistrelle build frames/ --settings clip.json -o Walk.dll\n"
     "          name, delays, positions and canvas from a settings file; flags override it\n"},
    {"inspect",
     "Examples:\n"
     "  vistrelle inspect Walk.so\n"
     "          every fact and check, one line each; exit status 1 when a required check fails\n"
     "  vistrelle inspect --json Walk.dll\n"
     "          the same report as one JSON document\n"},
    {"extract",
     "Examples:\n"
     "  vistrelle extract Walk.so -o walk/\n"
     "          config.json, name.txt and every frame's PNG as the clip stores them\n"
     "  vistrelle build walk/ -o Walk.dll\n"
     "          and back again: a folder that extract wrote packs byte for byte\n"},
    {"preview",
     "Examples:\n"
     "  vistrelle preview Walk.so -o walk\n"
     "          walk.webp, the animation, and walk.png, a contact sheet on a checkerboard\n"
     "  vistrelle preview Walk.dll --format png --scale 4 --background '#000000' -o sheet.png\n"
     "          only the contact sheet, four times the size, on black\n"},
    {"load",
     "Examples:\n"
     "  vistrelle load ./Walk.so\n"
     "          load the module as a host does and read its whole clip\n"
     "  vistrelle load ./Walk.so --sheet walk-sheet.png\n"
     "          and write the frames as the host decoded them, side by side\n"},
};

}  // namespace vistrelle::cli
