#pragma once
// The package container as this toolkit writes it.
#include <cstdint>
#include <span>
#include <vector>

namespace vistrelle {

// Writes the container as this toolkit stores it: properties 0x5D, an 8 MiB
// dictionary, the exact size and no end marker. Encoder settings are varied
// until the data no longer also decodes as one byte longer (the range coder can
// end with room for a free 0x00), so that a size field one too large is
// refused; if no setting achieves that, the first encoding is returned.
std::vector<std::uint8_t> CompressPackage(std::span<const std::uint8_t> stream);

}  // namespace vistrelle
