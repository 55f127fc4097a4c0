#pragma once
// The PE image's part of a Windows module's identity (internal), shared by
// the native form and the assembly form.
#include <cstdint>
#include <span>
#include <string>

#include "module/common/module_identity.hpp"
#include "module/pe/pe_file.hpp"

namespace vistrelle::detail {

enum class PeForm {
  Native,    // our own modules: plain exports, a .clipres section
  Assembly,  // the original form: exports are the runtime's, the kind of image is checked apart
};

// Adds the image's facts (headers, sections, exports, version block,
// certificate table) and its checks to `id`.
void DescribePeImage(const PeFile& pe, const ModuleNames& names, PeForm form, ModuleIdentity& id);

// "0x" and `digits` upper-case hex digits at least; bytes as upper-case hex.
std::string Hex(std::uint64_t v, int digits);
std::string HexBytes(std::span<const std::uint8_t> bytes);

}  // namespace vistrelle::detail
