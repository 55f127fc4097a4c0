#pragma once
// libpng on the test side: writing PNGs of every form with known samples, and
// the reference decode that DecodeBitmap is checked against (and timed against
// in the benchmark).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "format/png/png.hpp"

namespace vistrelle::test {

enum class PngColour { Grey = 0, Rgb = 2, Palette = 3, GreyAlpha = 4, Rgba = 6 };

struct PngForm {
  PngColour colour = PngColour::Rgba;
  int bitDepth = 8;
  bool interlaced = false;
  int filters = 0xf8;         // libpng's filter mask; the default lets it choose per row
  bool transparency = false;  // a tRNS chunk (palette alphas or a colour key that occurs)
  bool severalIdats = false;  // a small compression buffer, so libpng writes many IDATs
  bool extraChunks = false;   // gAMA 1.0, pHYs, tEXt before and a private chunk after the image data
  std::uint32_t width = 37;   // odd sizes, so that rows and passes do not come out even
  std::uint32_t height = 23;
};

// A PNG of `form` with deterministic samples: gradients, noise, every alpha
// from 0 to 255, and (with transparency) pixels that match the colour key.
std::vector<std::uint8_t> WriteTestPng(const PngForm& form);

// libpng's reading with palette and low depths expanded, tRNS turned into
// alpha, 16-bit samples stripped to their high byte, grey spread to RGB and
// opaque alpha added: 8-bit straight RGBA, no gamma applied. Returns false
// (and leaves `image` empty) when libpng refuses the data.
bool ReferenceDecode(std::span<const std::uint8_t> png, Image& image);

}  // namespace vistrelle::test
