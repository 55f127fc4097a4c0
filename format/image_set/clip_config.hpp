#pragma once
// The config text: the clip's canvas, repeat offsets, layer and frame table.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace vistrelle {

// The most frames one clip may have: far more than any clip plays (18
// minutes at 60 frames a second), and few enough that the tools' per-frame
// work stays small. Packing refuses more, and so does reading a frame table
// or a map of bitmaps.
inline constexpr std::size_t kMaxClipFrames = 65536;

// Every integer of the frame table (canvas, repeat offsets, layer, and each
// frame's number, position and delay) is a 32-bit one to the hosts that play
// it: ParseConfig refuses any other, and whatever writes a frame table keeps
// to the same range. Zero and negative values are within it.
inline constexpr std::int64_t kConfigIntegerMin = std::numeric_limits<std::int32_t>::min();
inline constexpr std::int64_t kConfigIntegerMax = std::numeric_limits<std::int32_t>::max();
constexpr bool FitsConfigInteger(std::int64_t v) noexcept { return v >= kConfigIntegerMin && v <= kConfigIntegerMax; }

// The config text's member names, in the order the writer stores them.
inline constexpr const char* kConfigMaxSizeH = "MaxSize_H";
inline constexpr const char* kConfigMaxSizeW = "MaxSize_W";
inline constexpr const char* kConfigRepeatOffsetX = "Repeat_Offset_X";
inline constexpr const char* kConfigRepeatOffsetY = "Repeat_Offset_Y";
inline constexpr const char* kConfigLayer = "Layer";
inline constexpr const char* kConfigFrames = "Frames";
inline constexpr const char* kFrameNumber = "Frame";
inline constexpr const char* kFrameImage = "Image";
inline constexpr const char* kFrameX = "X";
inline constexpr const char* kFrameY = "Y";
inline constexpr const char* kFrameDelay = "Delay";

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
// table, each integer within FitsConfigInteger, and at most
// kMaxClipFrames entries. Throws
// Error(Layer::Config).
ClipConfig ParseConfig(std::string_view text);

}  // namespace vistrelle
