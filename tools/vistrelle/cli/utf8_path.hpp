#pragma once
// The tool's text is UTF-8 on every system: on Windows main() starts from the
// UTF-16 command line rather than the ANSI code page, which cannot carry every
// file name. Paths are made from that text here, never by constructing a path
// from a std::string, which MinGW's library reads as Latin-1.
#include <filesystem>
#include <string_view>

namespace vistrelle::cli {

// The path a UTF-8 text names; on POSIX the bytes as they are.
std::filesystem::path PathFromUtf8(std::string_view text);

// Whether the text ends in a path separator ('/', on Windows also '\\'): the
// user means a folder, whether or not it is there yet.
bool EndsWithSeparator(std::string_view text);

}  // namespace vistrelle::cli
