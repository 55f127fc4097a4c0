// Walking PNG chunks: bounds, CRCs, the image header and the chunk sequence.
#include "format/png/png_chunks.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/error.hpp"
#include "format/png/png.hpp"

namespace vistrelle::detail {
namespace {

// Checks the structure of a PNG without inflating its pixels. Chunk reading tests bounds, type
// letters and CRC before it hands out a view into the caller's bytes; header reading relies on
// that for IHDR, and the size and sequence queries start from the header. The two offset lookups
// instead walk bare length and type fields without CRC checks, so they also give an answer for
// data that the checked path refuses. Nothing is kept between calls, and returned views last only
// as long as the PNG bytes.
bool IsLetter(std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

[[noreturn]] void Refuse(const std::string& message, std::uint64_t offset) { throw Error(Layer::Png, message, offset); }

// Depths below 8 exist only for grey (0) and palette (3) images; palette indexes stop at 8 bits.
bool ValidDepth(std::uint8_t colourType, std::uint8_t depth) {
  switch (colourType) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6: return depth == 8 || depth == 16;
    default: return false;
  }
}

}  // namespace

// A type with a non-letter byte comes out as hex, so error messages stay printable: 0x49484452
// gives IHDR, 0x00000001 gives 0x00000001.
std::string ChunkName(std::uint32_t type) {
  std::uint8_t b[4];
  StoreBE32(b, type);
  if (IsLetter(b[0]) && IsLetter(b[1]) && IsLetter(b[2]) && IsLetter(b[3])) return std::string(b, b + 4);
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08x", static_cast<unsigned>(type));
  return hex;
}

PngChunk ReadPngChunk(std::span<const std::uint8_t> png, std::uint64_t offset) {
  // The offset is compared first because the unsigned subtraction would wrap for an offset past
  // the end.
  if (offset > png.size() || png.size() - offset < kChunkOverhead) Refuse("truncated chunk header", offset);
  const std::uint8_t* p = png.data() + offset;
  const std::uint32_t length = LoadBE32(p);
  const std::uint32_t type = LoadBE32(p + 4);
  if (length > kMaxChunkLength) Refuse("chunk length " + std::to_string(length) + " exceeds 2^31-1", offset);
  if (!IsLetter(p[4]) || !IsLetter(p[5]) || !IsLetter(p[6]) || !IsLetter(p[7]))
    Refuse("invalid chunk type " + ChunkName(type), offset);
  // Subtracting from what is left cannot wrap after the check above; with 20 bytes left, a chunk
  // can hold at most 8 data bytes.
  if (png.size() - offset - kChunkOverhead < length)
    Refuse(ChunkName(type) + " chunk of " + std::to_string(length) + " bytes runs past the end of the data", offset);
  const std::uint32_t stored = LoadBE32(p + 8 + length);
  // The CRC covers type and data but not the length field, hence the start at p + 4 and the 4
  // extra bytes.
  const std::uint32_t actual = libdeflate_crc32(0, p + 4, std::size_t{length} + 4);
  if (stored != actual) Refuse("CRC mismatch in " + ChunkName(type) + " chunk", offset);
  return PngChunk{offset, type, png.subspan(static_cast<std::size_t>(offset) + 8, length)};
}

namespace {

// Visits the chunk headers from IHDR on until `stop(offset, type, end)` says so
// or the data ends; returns the offset it stopped at.
template <typename Stop>
std::uint64_t WalkHeaders(std::span<const std::uint8_t> png, Stop stop) {
  std::uint64_t offset = kIhdrOffset;
  // Eight bytes suffice for length and type, so a chunk whose data is cut short is still visited.
  while (png.size() >= offset + 8) {
    // The sum is 64-bit, so even a damaged length near 2^32 moves the walk forward instead of
    // wrapping.
    const std::uint64_t end = offset + kChunkOverhead + LoadBE32(png.data() + offset);
    if (stop(LoadBE32(png.data() + offset + 4), end)) break;
    offset = end;
  }
  // A cut-short last chunk puts its end past the data; the result is clamped to the data size.
  return std::min<std::uint64_t>(offset, png.size());
}

}  // namespace

std::uint64_t ChunkOffsetAt(std::span<const std::uint8_t> png, std::uint64_t position) {
  if (position < kIhdrOffset) return 0;
  // Chunks adjoin, so the first one ending after the position contains it. A 13-byte IHDR spans 8
  // to 32: position 32 gives 8, position 33 moves on to the next chunk.
  return WalkHeaders(png, [&](std::uint32_t, std::uint64_t end) { return position < end; });
}

// When no chunk has this type, the result is where the walk ended, not a special value.
std::uint64_t FirstChunkOffset(std::span<const std::uint8_t> png, std::uint32_t type) {
  return WalkHeaders(png, [&](std::uint32_t t, std::uint64_t) { return t == type; });
}

std::size_t ImageDataSize(const PngHeader& h) noexcept {
  const unsigned channels = h.colourType == 2 ? 3 : h.colourType == 4 ? 2 : h.colourType == 6 ? 4 : 1;
  const std::uint64_t bitsPerPixel = std::uint64_t{channels} * h.bitDepth;
  const auto passSize = [&](std::uint64_t width, std::uint64_t height) -> std::uint64_t {
    // An empty interlace pass has no rows, so it must not add filter bytes either.
    if (width == 0 || height == 0) return 0;
    // Each row is one filter byte plus its bits rounded up to bytes: 10 pixels of 1 bit take 1 + 2
    // = 3.
    return height * (1 + (width * bitsPerPixel + 7) / 8);
  };
  if (h.interlace == 0) return static_cast<std::size_t>(passSize(h.width, h.height));
  // Adam7: pass p starts at column xs, row ys and steps by dx, dy.
  static constexpr std::uint32_t xs[7] = {0, 4, 0, 2, 0, 1, 0}, ys[7] = {0, 0, 4, 0, 2, 0, 1};
  static constexpr std::uint32_t dx[7] = {8, 8, 4, 4, 2, 2, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
  std::uint64_t total = 0;
  // Counts the columns and rows a pass touches, rounding up. For the second pass (start 4, step
  // 8), width 5 gives 8 / 8 = 1 column and width 4 gives 7 / 8 = 0. Adding the step first keeps
  // the unsigned value from dropping below zero.
  for (int p = 0; p < 7; ++p)
    total += passSize((std::uint64_t{h.width} + dx[p] - xs[p] - 1) / dx[p],
                      (std::uint64_t{h.height} + dy[p] - ys[p] - 1) / dy[p]);
  return static_cast<std::size_t>(total);
}

PngHeader ReadPngHeader(std::span<const std::uint8_t> png) {
  if (!HasPngSignature(png)) Refuse("not a PNG file (signature mismatch)", 0);
  // Tested ahead of the chunk read so that a different first chunk is named as such, not reported
  // for its length or CRC; shorter data falls through to the truncation error.
  if (png.size() >= kIhdrOffset + 8 && LoadBE32(png.data() + kIhdrOffset + 4) != kIHDR)
    Refuse("the first chunk is not IHDR", kIhdrOffset);
  const PngChunk ihdr = ReadPngChunk(png, kIhdrOffset);
  // The fixed reads up to d[12] depend on this exact size.
  if (ihdr.data.size() != 13)
    Refuse("IHDR chunk of " + std::to_string(ihdr.data.size()) + " bytes, not 13", kIhdrOffset);
  const std::uint8_t* d = ihdr.data.data();
  PngHeader h;
  h.width = LoadBE32(d);
  h.height = LoadBE32(d + 4);
  h.bitDepth = d[8];
  h.colourType = d[9];
  h.interlace = d[12];
  if (h.width == 0 || h.height == 0 || h.width > kMaxChunkLength || h.height > kMaxChunkLength)
    Refuse("image size " + std::to_string(h.width) + "x" + std::to_string(h.height) + " is invalid", kIhdrOffset);
  if (!ValidDepth(h.colourType, h.bitDepth))
    Refuse("colour type " + std::to_string(h.colourType) + " with bit depth " + std::to_string(h.bitDepth) +
               " is invalid",
           kIhdrOffset);
  if (d[10] != 0 || d[11] != 0 || h.interlace > 1)
    Refuse("unknown compression, filter or interlace method", kIhdrOffset);
  // Widened before multiplying, since 65536x65536 would wrap to 0 in 32 bits. 8192x8192 is exactly
  // at the limit and passes.
  if (std::uint64_t{h.width} * h.height > kMaxImagePixels)
    throw Error::OverLimit(Layer::Png,
                           "image of " + std::to_string(h.width) + "x" + std::to_string(h.height) +
                               " pixels exceeds the limit of " + std::to_string(kMaxImagePixels),
                           kIhdrOffset);
  return h;
}

}  // namespace vistrelle::detail

namespace vistrelle {

bool HasPngSignature(std::span<const std::uint8_t> bytes) noexcept {
  // The size test must come first: std::equal reads eight bytes from the input unchecked.
  return bytes.size() >= kPngSignature.size() && std::equal(kPngSignature.begin(), kPngSignature.end(), bytes.begin());
}

ImageSize ReadPngSize(std::span<const std::uint8_t> png) {
  const detail::PngHeader h = detail::ReadPngHeader(png);
  return {h.width, h.height};
}

std::vector<std::string_view> PngChunkSequence(std::span<const std::uint8_t> png) {
  using namespace detail;
  (void)ReadPngHeader(png);
  std::vector<std::string_view> types;
  ForEachChunk(png, [&](const PngChunk& chunk) {
    // The view covers the type field inside the PNG bytes, 4 past the chunk's start, so it does
    // not depend on the chunk object.
    types.emplace_back(reinterpret_cast<const char*>(png.data() + chunk.offset + 4), 4);
    if (chunk.type == kIHDR && chunk.offset != kIhdrOffset) Refuse("second IHDR chunk", chunk.offset);
    if (chunk.type == kIEND) {
      if (!chunk.data.empty()) Refuse("IEND chunk carries data", chunk.offset);
      // Stricter than decoding, which ignores trailing bytes; the error points at the first of
      // them.
      if (chunk.end() != png.size()) Refuse("data after the IEND chunk", chunk.end());
    }
    return true;
  });
  return types;
}

}  // namespace vistrelle
