#pragma once
// Reading a file that carries a clip, bounded by what its kind can hold: the
// first bytes tell the kind, and the rest is read only when the file's size is
// within that kind's limit. A clip file is read by its size, so only regular
// files are taken (a device or a pipe could give bytes without end).
#include <cstdint>
#include <filesystem>
#include <vector>

#include "vistrelle/module_file.hpp"

namespace vistrelle::cli {

// What the kind is told from.
inline constexpr std::size_t kClipFileHeadBytes = 64 * 1024;

struct ClipFile {
  FileKind kind = FileKind::Unknown;
  bool section = false;  // a resource section on its own (its kind is Unknown)
  std::vector<std::uint8_t> bytes;
};

// The most bytes a file of each kind may have: a stream its cap, a package or
// a section that stream compressed (LZMA grows incompressible data by far
// less than 1/16), a module that plus its code and any debugging sections.
std::uint64_t MaxClipFileBytes(FileKind kind, bool section) noexcept;

// Throws std::runtime_error naming the path when the file is not a regular
// file, is of no clip kind, or is larger than its kind allows.
ClipFile ReadClipFile(const std::filesystem::path& path);

// At most `maxBytes` from the start of a regular file, for a look at its kind.
std::vector<std::uint8_t> ReadFileHead(const std::filesystem::path& path, std::size_t maxBytes);

}  // namespace vistrelle::cli
