#pragma once
// The config text: the clip's canvas, repeat offsets, layer and frame table.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vistrelle {

struct FrameEntry {
  std::int64_t frame = 0;
  std::string image;
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t delay = 0;

  friend bool operator==(const FrameEntry&, const FrameEntry&) = default;
};

struct ClipConfig {
  std::int64_t maxSizeH = 0;
  std::int64_t maxSizeW = 0;
  std::int64_t repeatOffsetX = 0;
  std::int64_t repeatOffsetY = 0;
  std::int64_t layer = 0;
  std::vector<FrameEntry> frames;

  friend bool operator==(const ClipConfig&, const ClipConfig&) = default;
};

// Accepts any JSON whitespace; requires the members and types of the frame
// table, each integer within 32 bits (as hosts read it). Throws
// FormatError(Layer::Config).
ClipConfig ParseConfig(std::string_view text);

}  // namespace vistrelle
