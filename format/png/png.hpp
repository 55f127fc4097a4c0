#pragma once
// Bitmaps: PNG data in, 8-bit straight RGBA out.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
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

// Any standard PNG: every colour type and bit depth, tRNS, interlacing, any
// number of IDATs and ancillary chunks. Samples come out as stored: gAMA and
// other colour chunks are not applied, 16-bit samples keep their high byte,
// tRNS becomes alpha (an 8-bit colour key compares its samples' low byte).
// Non-interlaced 8-bit RGB and RGBA with no chunks beyond gAMA and tRNS take a
// fast path; everything else goes through the general decoder, with identical
// pixels and identical refusals.
//
// Throws Error(Layer::Png, offset of the offending chunk) and returns
// nothing for a wrong signature, a chunk that is cut short or has a bad CRC
// (critical or ancillary), a missing IEND, a zlib stream that is damaged,
// fails its Adler-32 or holds fewer or more bytes than the image, an unknown
// filter type, or more than kMaxImagePixels pixels (refused from IHDR, before
// anything is allocated). Bytes after IEND are ignored.
Image DecodeBitmap(std::span<const std::uint8_t> png);

// The eight bytes every PNG file begins with.
// The chunk sequence of the stored frame form, which EncodeFrame writes.
inline constexpr std::array<std::string_view, 4> kStoredFrameChunks = {"IHDR", "gAMA", "IDAT", "IEND"};
inline constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// Whether `bytes` begin with the PNG signature.
bool HasPngSignature(std::span<const std::uint8_t> bytes) noexcept;

// A width and height in pixels: a PNG's, a frame's, a canvas's.
struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The image size from IHDR, read without decoding anything else. Throws
// Error(Layer::Png) for a bad signature or IHDR, as DecodeBitmap would.
ImageSize ReadPngSize(std::span<const std::uint8_t> png);

// DecodeBitmap into memory the caller provides, for a caller that recycles
// pixel buffers. `buffer(bytes)` is called once, after the header is read,
// with the bytes the decoder needs (at least width * height * 4; the rest is
// its scratch), and returns that many writable bytes whose contents do not
// matter: the decoder overwrites every pixel. Returns the size; the pixels
// are the buffer's first width * height * 4 bytes. Throws as DecodeBitmap does.
ImageSize DecodeBitmapInto(std::span<const std::uint8_t> png, const std::function<std::uint8_t*(std::size_t)>& buffer);

// The chunk types of a PNG file in order, e.g. {"IHDR","gAMA","IDAT","IEND"};
// the views point into `png`. Throws Error(Layer::Png) when the chunk
// layout is broken: a bad signature, IHDR or CRC, a chunk cut short, a second
// IHDR, a missing or non-empty IEND, or any byte after IEND.
std::vector<std::string_view> PngChunkSequence(std::span<const std::uint8_t> png);

}  // namespace vistrelle
