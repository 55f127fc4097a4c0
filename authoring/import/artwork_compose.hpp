#pragma once
// Layer composition shared by the working-file readers: straight-alpha RGBA,
// the normal blend mode with an opacity, rounded to the nearest value.
#include <cstdint>

#include "authoring/import/artwork_import.hpp"
#include "format/png/png.hpp"

namespace vistrelle {

// Each reader's structure only (DescribeArtwork dispatches).
ArtworkInfo DescribeAseprite(std::span<const std::uint8_t> bytes);
ArtworkInfo DescribePiskel(std::span<const std::uint8_t> bytes);

}  // namespace vistrelle

namespace vistrelle::detail {

// a * b / 255, rounded.
inline std::uint32_t MulUn8(std::uint32_t a, std::uint32_t b) { return (a * b + 127) / 255; }

// One source pixel over one canvas pixel, its alpha scaled by `opacity`.
inline void BlendOver(std::uint8_t* d, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint32_t a,
                      std::uint32_t opacity) {
  const std::uint32_t sa = MulUn8(a, opacity);
  if (sa == 0) return;
  const std::uint32_t da = d[3];
  if (sa == 255 || da == 0) {
    d[0] = r;
    d[1] = g;
    d[2] = b;
    d[3] = static_cast<std::uint8_t>(sa);
    return;
  }
  // out = (src*sa*255 + dst*da*(255-sa)) / (sa*255 + da*(255-sa)), alpha the denominator / 255.
  const std::uint32_t u = sa * 255;
  const std::uint32_t v = da * (255 - sa);
  const std::uint32_t al = u + v;
  d[0] = static_cast<std::uint8_t>((r * u + d[0] * v + al / 2) / al);
  d[1] = static_cast<std::uint8_t>((g * u + d[1] * v + al / 2) / al);
  d[2] = static_cast<std::uint8_t>((b * u + d[2] * v + al / 2) / al);
  d[3] = static_cast<std::uint8_t>((al + 127) / 255);
}

// `layer` (the canvas's size) over `canvas` with `opacity`.
inline void BlendImage(Image& canvas, const Image& layer, std::uint32_t opacity) {
  const std::uint8_t* s = layer.rgba.data();
  std::uint8_t* d = canvas.rgba.data();
  for (std::size_t i = 0; i < canvas.rgba.size(); i += 4) BlendOver(d + i, s[i], s[i + 1], s[i + 2], s[i + 3], opacity);
}

}  // namespace vistrelle::detail
