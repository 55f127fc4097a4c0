#pragma once
// The VS_VERSIONINFO block of a PE image's version resource (internal).
#include <cstddef>
#include <cstdint>

#include "module/common/module_bytes.hpp"
#include "module/pe/pe_file.hpp"

namespace vistrelle::detail {

// A node's value type, and the fixed part (VS_FIXEDFILEINFO): its size, its
// signature and the values of a Windows DLL.
inline constexpr std::uint16_t kVersionBinaryValue = 0;
inline constexpr std::uint16_t kVersionTextValue = 1;
inline constexpr std::size_t kVersionFixedSize = 52;
inline constexpr std::uint32_t kVersionFixedSignature = 0xFEEF04BD;
inline constexpr std::uint32_t kVersionOsWindows32 = 0x4;
inline constexpr std::uint32_t kVersionFileTypeDll = 0x2;

// Parses the `size` bytes at file offset `at`: the fixed part, the blocks in
// stored order, VarFileInfo's translations and StringFileInfo's tables.
// Texts come out as UTF-8. Throws Error(Layer::ModuleFile) on damage.
PeVersionInfo ReadVersionBlock(const ModuleBytes& in, std::uint64_t at, std::uint32_t size);

}  // namespace vistrelle::detail
