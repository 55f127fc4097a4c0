#pragma once
// The general PNG decoder on its own (internal; tests and benchmarks compare
// the fast path with it).
#include <cstdint>
#include <span>

#include "format/png/png.hpp"

namespace vistrelle {

// The general decoder alone; the reference the fast path is checked against.
Image DecodeBitmapGeneral(std::span<const std::uint8_t> png);

}  // namespace vistrelle
