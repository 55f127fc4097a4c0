#pragma once
// The baseline the package benchmarks measure against: one
// lzma_raw_buffer_decode told the header's properties, declared dictionary and
// size, into an output buffer of the declared size.
#include <lzma.h>

#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "format/container/container.hpp"

namespace vistrelle::bench {

inline std::vector<std::uint8_t> BareLzmaDecode(std::span<const std::uint8_t> package,
                                                const lzma_allocator* allocator = nullptr) {
  const ContainerHeader header = ReadContainerHeader(package);
  lzma_options_lzma opt{};
  opt.lc = header.properties % 9u;
  opt.lp = header.properties / 9u % 5u;
  opt.pb = header.properties / 45u;
  opt.dict_size = header.dictionarySize;
  lzma_set_ext_size(opt, header.uncompressedSize);
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::vector<std::uint8_t> out(static_cast<std::size_t>(header.uncompressedSize));
  std::size_t inPos = kContainerHeaderSize;
  std::size_t outPos = 0;
  if (lzma_raw_buffer_decode(filters, allocator, package.data(), &inPos, package.size(), out.data(), &outPos,
                             out.size()) != LZMA_OK)
    throw std::runtime_error("bare liblzma decode failed");
  return out;
}

}  // namespace vistrelle::bench
