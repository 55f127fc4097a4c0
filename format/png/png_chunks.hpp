#pragma once
// PNG file layout (internal): the signature, big-endian fields, one chunk's
// bounds and CRC, and the image header. Shared by both decoders, so that they
// refuse the same headers the same way.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "common/error.hpp"

namespace vistrelle::detail {

inline constexpr std::size_t kChunkOverhead = 12;  // length, type, CRC
inline constexpr std::uint32_t kMaxChunkLength = 0x7fffffffu;
inline constexpr std::uint64_t kIhdrOffset = 8;

inline std::uint32_t LoadBE32(const std::uint8_t* p) noexcept {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

inline void StoreBE32(std::uint8_t* p, std::uint32_t v) noexcept {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// A chunk type as its four bytes read big-endian, so that types compare as integers.
constexpr std::uint32_t ChunkType(const char (&name)[5]) noexcept {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(name[0])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(name[1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(name[2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(name[3]));
}

inline constexpr std::uint32_t kIHDR = ChunkType("IHDR");
inline constexpr std::uint32_t kIDAT = ChunkType("IDAT");
inline constexpr std::uint32_t kIEND = ChunkType("IEND");
inline constexpr std::uint32_t kgAMA = ChunkType("gAMA");
inline constexpr std::uint32_t ktRNS = ChunkType("tRNS");

struct PngChunk {
  std::uint64_t offset = 0;  // of the chunk's length field
  std::uint32_t type = 0;
  std::span<const std::uint8_t> data;

  std::uint64_t end() const noexcept { return offset + kChunkOverhead + data.size(); }
};

// "IHDR", or the bytes in hex when they are not printable.
std::string ChunkName(std::uint32_t type);

// The chunk whose length field starts at `offset`: it must lie wholly inside
// `png`, be at most 2^31-1 bytes long, have a type of four ASCII letters and a
// matching CRC. Throws Error(Layer::Png) at `offset` otherwise.
PngChunk ReadPngChunk(std::span<const std::uint8_t> png, std::uint64_t offset);

// Calls visit(chunk) for every chunk from IHDR through IEND, each read by
// ReadPngChunk; a missing IEND is refused where it should start. Stops early
// when visit returns false. Both decoders walk the file this way first, so
// that they refuse the same layouts at the same offsets.
template <typename Visit>
void ForEachChunk(std::span<const std::uint8_t> png, Visit visit) {
  for (std::uint64_t offset = kIhdrOffset;;) {
    if (offset >= png.size()) throw Error(Layer::Png, "missing IEND chunk", offset);
    const PngChunk chunk = ReadPngChunk(png, offset);
    if (!visit(chunk) || chunk.type == kIEND) return;
    offset = chunk.end();
  }
}

// Where a refusal inside a library is reported, walking the length fields
// only: the start of the chunk that holds byte `position` (the end of the
// data when the last chunk ends before it), and the first chunk of `type`.
std::uint64_t ChunkOffsetAt(std::span<const std::uint8_t> png, std::uint64_t position);
std::uint64_t FirstChunkOffset(std::span<const std::uint8_t> png, std::uint32_t type);

struct PngHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t bitDepth = 0;
  std::uint8_t colourType = 0;
  std::uint8_t interlace = 0;
};

// The size of the inflated image data: every scanline of every pass with its
// filter byte.
std::size_t ImageDataSize(const PngHeader& header) noexcept;

// Checks the signature and the IHDR chunk that must follow it, including the
// pixel limit, so that nothing is allocated for an oversized image.
PngHeader ReadPngHeader(std::span<const std::uint8_t> png);

}  // namespace vistrelle::detail
