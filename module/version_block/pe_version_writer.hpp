#pragma once
// A Windows module's version block and the resource tree that holds it
// (internal).
#include <cstdint>
#include <string>
#include <vector>

namespace vistrelle::detail {

struct VersionBlockText {
  std::string fileName;   // InternalName and OriginalFilename, UTF-8
  std::string company;    // CompanyName, UTF-8
  std::string copyright;  // LegalCopyright, UTF-8
};

// One VS_VERSIONINFO: the fixed part (the version, a 32-bit Windows DLL),
// VarFileInfo (language 0, code page 1200), then one StringFileInfo table
// "000004b0" with its eleven keys in order. Laid out as resource compilers
// lay it out: each value's length counts the terminator, each child starts on
// a 4-byte boundary and a block's length ends at its last child's last byte.
// Throws Error(Layer::Clip) for text that is not UTF-8.
std::vector<std::uint8_t> WriteVersionBlock(const VersionBlockText& text);

// A resource section's bytes for the version block alone (type 16, id 1,
// language 0), for a section at `sectionRva`: the three directory levels, the
// data entry and the block.
std::vector<std::uint8_t> WriteVersionResources(const std::vector<std::uint8_t>& block, std::uint32_t sectionRva);

}  // namespace vistrelle::detail
