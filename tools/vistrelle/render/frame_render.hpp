#pragma once
// Turning a clip's bitmaps into the pictures a host shows: each frame placed
// on the canvas, scaled up, and laid over a background.
#include <cstdint>
#include <string_view>

#include "format/png/png.hpp"

namespace vistrelle::cli {

struct Background {
  enum class Kind { Transparent, Checkerboard, Colour };
  Kind kind = Kind::Transparent;
  std::uint8_t red = 0, green = 0, blue = 0;  // Colour only
};

// "transparent", "checkerboard" or "#RRGGBB"; throws std::runtime_error.
Background ParseBackground(std::string_view text);

// Side of a checkerboard square, in output pixels, and its two greys.
inline constexpr std::uint32_t kCheckerSquare = 8;
inline constexpr std::uint8_t kCheckerLight = 0xFF;
inline constexpr std::uint8_t kCheckerDark = 0xCC;

// A fully transparent image; refuses (std::runtime_error) an empty one and
// sizes above kMaxImagePixels before allocating. Sides are taken in 64 bits so
// that a caller's sum or product reaches the check unwrapped.
Image BlankImage(std::uint64_t width, std::uint64_t height);

// Copies `source` into `target` with its top-left corner at x, y, replacing
// the pixels under it; whatever falls outside `target` is cut off.
void Blit(const Image& source, Image& target, std::int64_t x, std::int64_t y);

// Every pixel becomes a `factor` x `factor` block.
Image ScaleNearest(const Image& image, std::uint32_t factor);

// Composites `image` over the background ("over", straight alpha). The result
// is opaque unless the background is transparent, which leaves it unchanged.
void ApplyBackground(Image& image, const Background& background);

}  // namespace vistrelle::cli
