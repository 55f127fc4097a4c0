// The files artists bring: animated GIF, APNG and WebP (detected from their
// bytes), or a sprite sheet's JSON over a fixed 16 x 16 sheet when the first
// byte is odd. Whatever is accepted must be a consistent clip: one delay per
// frame, every frame of the samples its size says, animation frames the size
// of the canvas, sheet frames placed on it.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "common/error.hpp"
#include "authoring/import/animation_import.hpp"
#include "authoring/import/sprite_sheet_import.hpp"
#include "amplification.hpp"

namespace {

// Small enough that the fuzzer is never slowed by legitimately huge clips.
constexpr vistrelle::ImportLimits kLimits{std::uint64_t{1} << 24, std::uint64_t{1} << 20};

void Check(bool holds) {
  if (!holds) __builtin_trap();
}

void CheckClip(const vistrelle::ImportedClip& clip, bool sheet) {
  Check(!clip.frames.empty() && clip.delays.size() == clip.frames.size());
  Check(clip.positions.empty() || clip.positions.size() == clip.frames.size());
  for (std::size_t i = 0; i < clip.frames.size(); ++i) {
    const vistrelle::Image& f = clip.frames[i];
    Check(f.rgba.size() == std::size_t{f.width} * f.height * 4);
    if (!sheet) {
      Check(f.width == clip.canvasWidth && f.height == clip.canvasHeight && clip.positions.empty());
      continue;
    }
    const std::int64_t x = clip.positions.empty() ? 0 : clip.positions[i].x;
    const std::int64_t y = clip.positions.empty() ? 0 : clip.positions[i].y;
    Check(x >= 0 && y >= 0 && x + f.width <= clip.canvasWidth && y + f.height <= clip.canvasHeight);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vistrelle::fuzz::AmplificationCheck amplification(size);
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  try {
    if (data[0] & 1) {
      vistrelle::Image sheet{16, 16, std::vector<std::uint8_t>(16 * 16 * 4, 0x80)};
      const std::string_view json(reinterpret_cast<const char*>(rest.data()), rest.size());
      const std::optional<std::string> tag = data[0] & 2 ? std::optional<std::string>("t") : std::nullopt;
      CheckClip(vistrelle::ImportSpriteSheet(json, sheet, tag, kLimits), true);
    } else {
      CheckClip(vistrelle::ImportAnimation(rest, kLimits), false);
    }
  } catch (const vistrelle::Error&) {
  }
  return 0;
}
