#pragma once
// What every frame of the default clip must satisfy; the generator refuses to
// write frames that do not.
#include <cstddef>
#include <string>
#include <vector>

#include "format/png/png.hpp"

#include "fox_art.hpp"

namespace foxgen {

// How many of a frame's 90,000 pixels are transparent, opaque and partly
// transparent: the figure's size and its soft edges.
struct CountRange {
  std::size_t min, max;
};
inline constexpr CountRange kTransparentRange{63'260, 63'745};
inline constexpr CountRange kOpaqueRange{24'373, 24'724};
inline constexpr CountRange kPartialRange{1'870, 2'016};

struct FrameStats {
  std::size_t transparent = 0;  // alpha 0
  std::size_t opaque = 0;       // alpha 255
  std::size_t partial = 0;      // alpha 1..254 (1..kOpaqueFrom-1 once checked)
  Box bounds{};                 // of the pixels with alpha > 0
};

FrameStats MeasureFrame(const vistrelle::Image& image);

// Problems found in the frame sequence (pixels and encoded files), one line
// each; empty when all is well.
std::vector<std::string> CheckFrames(const std::vector<vistrelle::Image>& images,
                                     const std::vector<std::vector<std::uint8_t>>& files);

}  // namespace foxgen
