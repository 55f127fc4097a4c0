/*
 * Turns a cairo image surface into tightly packed RGBA bytes, dividing the alpha back out of the
 * colours pixel by pixel.
 */
#include "straight_alpha.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace foxgen {
namespace {

// Rounds to nearest by adding half the divisor: sample 64 at alpha 128 gives (16320 + 64) / 128 =
// 128. Alpha must not be zero, and the clamp covers a sample above its alpha.
std::uint8_t Unpremultiply(std::uint32_t sample, std::uint32_t alpha) {
  return static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (sample * 255 + alpha / 2) / alpha));
}

}  // namespace

vistrelle::Image ToStraightRgba(cairo_surface_t* surface) {
  cairo_surface_flush(surface);
  const int width = cairo_image_surface_get_width(surface);
  const int height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);

  vistrelle::Image image;
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  image.rgba.assign(image.width * image.height * 4, 0);
  std::uint8_t* out = image.rgba.data();
  for (int y = 0; y < height; ++y) {
    // Rows are stride bytes apart, which may exceed width * 4.
    const unsigned char* row = data + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x, out += 4) {
      std::uint32_t argb;
      std::memcpy(&argb, row + 4 * x, sizeof argb);
      const std::uint32_t a = argb >> 24;
      if (a == 0) continue;  // stays 0,0,0,0
      out[0] = Unpremultiply((argb >> 16) & 0xff, a);
      out[1] = Unpremultiply((argb >> 8) & 0xff, a);
      out[2] = Unpremultiply(argb & 0xff, a);
      // The colours above were divided by the real alpha, before it is raised to 255.
      out[3] = a >= kOpaqueFrom ? 255 : static_cast<std::uint8_t>(a);
    }
  }
  return image;
}

}  // namespace foxgen
