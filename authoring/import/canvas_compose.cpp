/*
 * Allocates, clears and draws on straight-alpha RGBA canvases, and turns away animations whose
 * size or frame count passes the import limits. Pixels are four bytes each, in rows packed without
 * padding, so every offset is (y * width + x) * 4. The checks throw and return nothing. The
 * drawing functions test no bounds, so a caller must first make sure that the rectangle lies
 * inside the canvas.
 */
#include "authoring/import/canvas_compose.hpp"

#include <algorithm>

#include "format/image_set/clip_config.hpp"
#include "common/error.hpp"
#include "authoring/import/animation_import.hpp"

namespace vistrelle::detail {

Image BlankCanvas(std::uint32_t width, std::uint32_t height, const ImportLimits& limits) {
  // Widening before the multiplication matters: in 32 bits, 65536 x 65536 would wrap to 0 and
  // pass.
  if (width == 0 || height == 0 || std::uint64_t{width} * height > limits.maxCanvasPixels)
    throw Error(Layer::Clip, "a canvas of " + std::to_string(width) + " x " + std::to_string(height) +
                                 " pixels is empty or too large");
  return Image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4, 0)};
}

void CheckImportBudget(std::uint64_t frames, std::uint32_t width, std::uint32_t height, const std::string& what,
                       const ImportLimits& limits, std::uint64_t working) {
  // Refusing a zero side here also keeps perFrame nonzero for the division below.
  if (width == 0 || height == 0 || std::uint64_t{width} * height > limits.maxCanvasPixels)
    throw Error(Layer::Clip, what + ": a canvas of " + std::to_string(width) + " x " + std::to_string(height) +
                                 " pixels is empty or too large");
  const std::uint64_t perFrame = std::uint64_t{width} * height * 4;
  // Dividing the limit avoids multiplying by a large frame count. With a limit of 1000 and a 10 x
  // 10 canvas, perFrame is 400 and the quotient 2, so one frame plus one working canvas passes and
  // a third canvas is refused.
  if (frames + working > limits.maxSamples / perFrame)
    throw Error(Layer::Clip, what + ": " + std::to_string(frames) + (frames == 1 ? " frame of " : " frames of ") +
                                 std::to_string(width) + " x " + std::to_string(height) +
                                 (working ? " and " + std::to_string(working) + " working canvases" : "") +
                                 " would decode to more than " + std::to_string(limits.maxSamples >> 20) + " MiB");
}

void CheckImportFrames(std::uint64_t frames, const std::string& what) {
  if (frames > kMaxClipFrames)
    throw Error::OverLimit(Layer::Clip, what + ": " + std::to_string(frames) + " frames; a clip may have at most " +
                                            std::to_string(kMaxClipFrames));
}

void ClearRect(Image& canvas, const Rect& rect) {
  for (std::uint32_t y = 0; y < rect.height; ++y) {
    auto row = canvas.rgba.begin() + static_cast<std::ptrdiff_t>((std::size_t{rect.y + y} * canvas.width + rect.x) * 4);
    std::fill_n(row, std::size_t{rect.width} * 4, std::uint8_t{0});
  }
}

void Place(Image& canvas, const Image& source, const Rect& rect, bool over) {
  for (std::uint32_t y = 0; y < rect.height; ++y) {
    const std::uint8_t* s = source.rgba.data() + std::size_t{y} * source.width * 4;
    std::uint8_t* d = canvas.rgba.data() + (std::size_t{rect.y + y} * canvas.width + rect.x) * 4;
    if (!over) {
      std::copy_n(s, std::size_t{rect.width} * 4, d);
      continue;
    }
    for (std::uint32_t x = 0; x < rect.width; ++x, s += 4, d += 4) {
      const unsigned sa = s[3];
      const unsigned da = d[3];
      // Skipping here also guarantees that al below is never zero, even over a fully transparent
      // destination.
      if (sa == 0) continue;
      if (sa == 255 || da == 0) {
        std::copy_n(s, 4, d);
        continue;
      }
      // Straight alpha: out = (src*sa*255 + dst*(255-sa)*da) / (sa*255 + (255-sa)*da).
      const unsigned u = sa * 255;
      const unsigned v = (255 - sa) * da;
      const unsigned al = u + v;
      // With sa 128 and da 255, u is 32640, v 32385 and al 65025; source 200 over 100 gives 150,
      // rounded down. The largest sum, 255 * 65025, fits in 32 bits.
      for (int c = 0; c < 3; ++c) d[c] = static_cast<std::uint8_t>((s[c] * u + d[c] * v) / al);
      d[3] = static_cast<std::uint8_t>(al / 255);
    }
  }
}

}  // namespace vistrelle::detail
