#pragma once
// What each LZMA decoder behind DecompressPackage implements. The container
// reader does every check that does not need decoding (header, limits, first
// data byte) and turns a run's end into the report, so that both decoders
// refuse the same packages at the same places.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "format/container/container.hpp"
#include "format/container/counting_allocator.hpp"
#include "format/container/lzma_decoder.hpp"

namespace vistrelle::detail {

enum class LzmaEnd {
  Done,       // exactly the expected output, range coder finished at 0
  Truncated,  // the input ran out first
  Corrupt,    // the decoder found the data invalid
  OverLimit,  // the size-less form produced more than the limit
};

struct LzmaRun {
  LzmaEnd end = LzmaEnd::Corrupt;
  std::uint64_t consumed = 0;  // input bytes read, from the first data byte
  std::uint64_t produced = 0;  // output bytes written
};

// lc, lp and pb from a properties byte already checked (at most 224, lc + lp
// at most 4).
struct LzmaModel {
  unsigned lc = 3;
  unsigned lp = 0;
  unsigned pb = 2;
};
LzmaModel ModelOf(std::uint8_t properties) noexcept;

// The sized form: exactly header.uncompressedSize bytes, with no end marker.
// `out` starts empty and grows as the output does (see GrownSizedBuffer), so a
// declared size the data cannot back costs no memory; it ends at the declared
// size when Done.
LzmaRun LiblzmaDecodeSized(const ContainerHeader& header, std::span<const std::uint8_t> data,
                           std::vector<std::uint8_t>& out, CountingAllocator& allocator);
// The size-less form: at most `limit` bytes, then an end marker. `out` grows
// as needed and ends at the output's length when Done.
LzmaRun LiblzmaDecodeToMarker(const ContainerHeader& header, std::span<const std::uint8_t> data,
                              std::vector<std::uint8_t>& out, std::uint64_t limit, CountingAllocator& allocator);

// The compressed data of a package that may still be being written.
class GrowingData {
 public:
  explicit GrowingData(GrowingBytes& package) noexcept : package_(package) {}
  // Blocks until there are more than `have` bytes of data or no more will
  // come (`complete`); returns all the data so far.
  std::span<const std::uint8_t> Wait(std::uint64_t have, bool& complete) {
    const GrowingBytes::Grown g =
        package_.WaitBeyond(static_cast<std::size_t>(std::min<std::uint64_t>(have, SIZE_MAX - kContainerHeaderSize)) +
                            kContainerHeaderSize);
    complete = g.complete;
    return g.bytes.size() > kContainerHeaderSize ? g.bytes.subspan(kContainerHeaderSize)
                                                 : std::span<const std::uint8_t>();
  }

 private:
  GrowingBytes& package_;
};

// A sized package decoded only to be compared with the output it must yield,
// through a window of the dictionary's reach rather than a whole copy, as its
// data comes.
struct SizedCheck {
  bool matches = false;    // exactly `expected`, under the checks of the sized form
  bool longerToo = false;  // probed: the data also passes for one byte more
};
// Whether the data, declared as `declared` bytes (expected.size(), or one
// more to probe; that byte is not compared), decodes to them as the reader
// requires, starting with `expected`.
bool LiblzmaCheckSized(const ContainerHeader& header, GrowingData& in, std::span<const std::uint8_t> expected,
                       std::uint64_t declared);

#if VISTRELLE_HAVE_LZMA_SDK
SizedCheck SdkCheckSized(const ContainerHeader& header, GrowingData& in, std::span<const std::uint8_t> expected,
                         bool probeOneMore);
LzmaRun SdkDecodeSized(const ContainerHeader& header, std::span<const std::uint8_t> data,
                       std::vector<std::uint8_t>& out, CountingAllocator& allocator);
LzmaRun SdkDecodeToMarker(const ContainerHeader& header, std::span<const std::uint8_t> data,
                          std::vector<std::uint8_t>& out, std::uint64_t limit, CountingAllocator& allocator);
#endif

// First output buffer for the size-less form, doubled as it fills, and never
// more than one byte beyond the limit (which tells "exactly the limit" from
// "more").
inline constexpr std::size_t kFirstMarkerChunk = 64u << 10;
inline std::size_t GrownMarkerBuffer(std::size_t current, std::uint64_t limit) noexcept {
  const std::uint64_t doubled = std::max<std::uint64_t>(kFirstMarkerChunk, 2 * std::uint64_t{current});
  return static_cast<std::size_t>(std::min<std::uint64_t>(limit + 1, doubled));
}

// The sized form's output buffer: first the declared size or, when that is
// more, four times the compressed data plus 64 KiB (a package of PNG frames
// holds barely more than its compressed size, so one buffer serves it), then
// doubled as it fills, never beyond the declared size.
inline constexpr std::uint64_t kFirstSizedSlack = 64u << 10;
inline std::size_t GrownSizedBuffer(std::size_t current, std::uint64_t declared, std::size_t compressed) noexcept {
  const std::uint64_t first = 4 * std::uint64_t{compressed} + kFirstSizedSlack;
  const std::uint64_t next = current == 0 ? first : 2 * std::uint64_t{current};
  return static_cast<std::size_t>(std::min<std::uint64_t>(declared, next));
}

}  // namespace vistrelle::detail
