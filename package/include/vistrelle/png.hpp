#pragma once
// Bitmaps: PNG data in, 8-bit straight RGBA out, and the frame form this
// toolkit stores (IHDR, gAMA, one IDAT, IEND, filter None on every row).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace vistrelle {

// Images larger than this many pixels are refused before any allocation.
inline constexpr std::uint64_t kMaxImagePixels = 1ull << 26;

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4, rows top to bottom, straight alpha

  friend bool operator==(const Image&, const Image&) = default;
};

// Any standard PNG. The common non-interlaced 8-bit forms take a fast path;
// everything else goes through the general decoder, with identical pixels.
// Throws FormatError(Layer::Png) and returns nothing on damage.
Image DecodeBitmap(std::span<const std::uint8_t> png);

// The general decoder alone; the reference the fast path is checked against.
Image DecodeBitmapGeneral(std::span<const std::uint8_t> png);

// Encodes `image` in the stored frame form. Fully transparent pixels are
// written as 0,0,0,0 whatever colour they carried.
std::vector<std::uint8_t> EncodeFrame(const Image& image);

// The chunk types of a PNG file in order, e.g. {"IHDR","gAMA","IDAT","IEND"};
// throws FormatError(Layer::Png) when the chunk layout is broken.
std::vector<std::string_view> PngChunkSequence(std::span<const std::uint8_t> png);

}  // namespace vistrelle
