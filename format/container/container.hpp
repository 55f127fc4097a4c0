#pragma once
// The LZMA-alone package container: a 13-byte header (properties, dictionary
// size, uncompressed size) followed by raw LZMA1 data.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vistrelle {

inline constexpr std::size_t kContainerHeaderSize = 13;
inline constexpr std::uint64_t kUnknownSize = UINT64_MAX;
// Largest uncompressed size a reader accepts unless told otherwise; checked
// before the output is allocated.
inline constexpr std::uint64_t kDefaultMaxStreamSize = 256ull << 20;

// What the package's writer stores: lc 3, lp 0, pb 2 and an 8 MiB dictionary.
// A reader accepts any valid header.
inline constexpr std::uint8_t kStoredProperties = 0x5D;
inline constexpr std::uint32_t kStoredDictionarySize = 1u << 23;

struct ContainerHeader {
  std::uint8_t properties = 0;
  std::uint32_t dictionarySize = 0;
  std::uint64_t uncompressedSize = 0;  // kUnknownSize: data ends with an end marker
};

// Parses the header only; throws Error(Layer::Container) when short or invalid.
ContainerHeader ReadContainerHeader(std::span<const std::uint8_t> package);

struct DecompressOptions {
  std::uint64_t maxStreamSize = kDefaultMaxStreamSize;
  // Receives the peak number of bytes the LZMA decoder itself held (its
  // dictionary and state), the output not included. Optional; written only on
  // success.
  std::size_t* decoderPeakBytes = nullptr;
};

// Returns exactly the declared number of bytes, or throws Error with the
// offset where the damage showed. No partial output. Also accepts the size-less
// form (size all ones, data ending with an end marker) up to maxStreamSize.
// Refuses bytes after the compressed data.
std::vector<std::uint8_t> DecompressPackage(std::span<const std::uint8_t> package,
                                            const DecompressOptions& options = {});

// The LZMA decoder DecompressPackage runs, chosen when the library was built,
// with its version (for `vistrelle --version`).
const char* LzmaDecoderName() noexcept;

}  // namespace vistrelle
