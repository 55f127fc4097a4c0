#pragma once
// Names of files the tool writes that come from the input being read (the
// bitmap keys of a package), so they are checked like any outside input.
#include <span>
#include <string>
#include <string_view>

namespace vistrelle::cli {

// Refuses every name in `names` that is not a plain file name inside the
// output folder on Linux and Windows (a path separator, a drive letter, ".",
// "..", an empty name, a control character, ...), a name that repeats another
// one (also by letter case only, as on case-insensitive file systems) and a
// name in `reserved`. Throws std::runtime_error naming the first bad name.
void CheckOutputNames(std::span<const std::string_view> names, std::span<const std::string_view> reserved);

}  // namespace vistrelle::cli
