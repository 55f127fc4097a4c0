#pragma once
// Stand-in frame encoder until the package's EncodeFrame is available.
#include <cstdint>
#include <vector>

#include <vistrelle/png.hpp>

namespace foxgen {

std::vector<std::uint8_t> EncodeFrameFallback(const vistrelle::Image& image);

}  // namespace foxgen
