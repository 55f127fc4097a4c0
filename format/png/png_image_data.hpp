#pragma once
// The image data of a PNG (internal): the IDAT chunks' bytes gathered into
// one zlib stream, and that stream inflated in one call. Both decoders inflate
// it this way, so that they refuse the same streams: damaged, cut short,
// failing the Adler-32, or holding more or less than the image needs.
#include <libdeflate.h>

#include <vector>

#include "format/png/deflate_pool.hpp"
#include "format/png/png_chunks.hpp"
#include "common/error.hpp"

namespace vistrelle::detail {

class ImageData {
 public:
  void Add(const PngChunk& idat) {
    if (count_ == 0) {
      firstOffset_ = idat.offset;
      single_ = idat.data;
    } else {
      // Several IDATs are joined; a single one is used where it lies.
      if (count_ == 1) joined_.assign(single_.begin(), single_.end());
      joined_.insert(joined_.end(), idat.data.begin(), idat.data.end());
    }
    ++count_;
  }

  std::size_t count() const noexcept { return count_; }
  std::uint64_t firstOffset() const noexcept { return firstOffset_; }
  std::span<const std::uint8_t> stream() const noexcept { return count_ == 1 ? single_ : std::span(joined_); }

  // Inflates the stream into exactly `size` bytes at `out`; refusals name the first IDAT.
  void Inflate(std::uint8_t* out, std::size_t size) const {
    const std::span<const std::uint8_t> in = stream();
    const DecompressorLease decompressor;
    switch (libdeflate_zlib_decompress(decompressor.get(), in.data(), in.size(), out, size, nullptr)) {
      case LIBDEFLATE_SUCCESS: return;
      case LIBDEFLATE_SHORT_OUTPUT: throw Error(Layer::Png, "image data ends before the last scanline", firstOffset_);
      case LIBDEFLATE_INSUFFICIENT_SPACE:
        throw Error(Layer::Png, "image data runs on past the last scanline", firstOffset_);
      default: throw Error(Layer::Png, "damaged zlib stream in the image data (or Adler-32 mismatch)", firstOffset_);
    }
  }

 private:
  std::size_t count_ = 0;
  std::uint64_t firstOffset_ = 0;
  std::span<const std::uint8_t> single_;
  std::vector<std::uint8_t> joined_;
};

}  // namespace vistrelle::detail
