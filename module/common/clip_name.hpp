#pragma once
// The clip name is also the module's file name ("<name>.so", "<name>.dll"), so
// it must be a file name on both systems.
#include <cstddef>
#include <string_view>

namespace vistrelle {

// A module's file name is the clip name plus ".dll" or ".so"; both file
// systems allow 255 bytes (Linux) or more (Windows) for one name.
inline constexpr std::size_t kMaxNameBytes = 255 - 4;

// Refuses a name that cannot be a module file name on Linux or Windows: empty,
// not UTF-8, a path separator, "." or "..", a control character, a character
// Windows forbids in file names, a trailing dot or space, or a reserved device
// name (CON, NUL, COM1, ...). Throws Error(Layer::Clip).
void ValidateClipName(std::string_view name);

}  // namespace vistrelle
