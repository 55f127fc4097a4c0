#pragma once
// The VS_VERSIONINFO block of a PE image's version resource (internal).
#include <cstdint>

#include "module/common/module_bytes.hpp"
#include "module/pe/pe_file.hpp"

namespace vistrelle::detail {

// Parses the `size` bytes at file offset `at`: the fixed part, the blocks in
// stored order, VarFileInfo's translations and StringFileInfo's tables.
// Texts come out as UTF-8. Throws FormatError(Layer::Module) on damage.
PeVersionInfo ReadVersionBlock(const ModuleBytes& in, std::uint64_t at, std::uint32_t size);

}  // namespace vistrelle::detail
