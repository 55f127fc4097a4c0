#include "vistrelle/container_writer.hpp"

#include <lzma.h>

#include <new>
#include <stdexcept>
#include <string>

#include "vistrelle/container.hpp"
#include "vistrelle/detail/bytes.hpp"
#include "vistrelle/error.hpp"

namespace vistrelle {
namespace {

constexpr std::uint8_t kStoredProperties = 0x5D;  // lc 3, lp 0, pb 2
constexpr std::uint32_t kStoredDictionary = 1u << 23;

std::string Num(std::uint64_t v) { return std::to_string(v); }

// Encoder settings the writer tries in turn, preset 9 first. Each yields a
// different parse and so a different final state of the range coder.
struct EncoderSettings {
  lzma_match_finder matchFinder;
  std::uint32_t niceLength;
  lzma_mode mode = LZMA_MODE_NORMAL;
};
constexpr EncoderSettings kEncoderSettings[] = {
    {LZMA_MF_BT4, 64},  {LZMA_MF_BT3, 64},  {LZMA_MF_HC4, 64},  {LZMA_MF_BT2, 64},
    {LZMA_MF_BT4, 32},  {LZMA_MF_BT3, 32},  {LZMA_MF_HC4, 32},  {LZMA_MF_BT2, 32},
    {LZMA_MF_BT4, 128}, {LZMA_MF_BT3, 128}, {LZMA_MF_HC4, 128}, {LZMA_MF_BT2, 128},
    {LZMA_MF_BT4, 273}, {LZMA_MF_BT3, 273}, {LZMA_MF_HC4, 273}, {LZMA_MF_BT2, 273},
    {LZMA_MF_HC4, 64, LZMA_MODE_FAST}, {LZMA_MF_HC4, 32, LZMA_MODE_FAST},
};

std::vector<std::uint8_t> Encode(std::span<const std::uint8_t> stream,
                                 const EncoderSettings& settings) {
  lzma_options_lzma opt{};
  if (lzma_lzma_preset(&opt, 9)) throw std::logic_error("LZMA preset 9 unavailable");
  opt.dict_size = kStoredDictionary;
  opt.lc = 3;
  opt.lp = 0;
  opt.pb = 2;
  opt.mf = settings.matchFinder;
  opt.nice_len = settings.niceLength;
  opt.mode = settings.mode;
  // No end marker: the header carries the exact size.
  opt.ext_flags = 0;
  lzma_set_ext_size(opt, stream.size());
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};

  // LZMA never expands data by more than a small fraction.
  const std::size_t bound = kContainerHeaderSize + stream.size() + stream.size() / 16 + 4096;
  std::vector<std::uint8_t> out;
  out.reserve(bound);
  out.push_back(kStoredProperties);
  detail::AppendU32(out, kStoredDictionary);
  detail::AppendU64(out, stream.size());
  out.resize(bound);

  std::size_t outPos = kContainerHeaderSize;
  const lzma_ret ret = lzma_raw_buffer_encode(filters, nullptr, stream.data(), stream.size(),
                                              out.data(), &outPos, out.size());
  if (ret == LZMA_MEM_ERROR) throw std::bad_alloc();
  if (ret != LZMA_OK) {
    throw std::runtime_error("LZMA encoder failed (code " + Num(static_cast<unsigned>(ret)) + ")");
  }
  out.resize(outPos);
  return out;
}

// A range coder that ends with room to spare decodes one more literal, 0x00,
// from no further input: the data would also pass for one byte longer, and a
// size field one too large would go unnoticed.
bool DecodesOneByteLonger(std::span<const std::uint8_t> package, std::uint64_t size) {
  std::vector<std::uint8_t> longer(package.begin(), package.end());
  detail::StoreU64(longer.data() + 5, size + 1);
  try {
    DecompressPackage(longer);
    return true;
  } catch (const FormatError&) {
    return false;
  }
}

}  // namespace

std::vector<std::uint8_t> CompressPackage(std::span<const std::uint8_t> stream) {
  std::vector<std::uint8_t> first;
  for (const EncoderSettings& settings : kEncoderSettings) {
    std::vector<std::uint8_t> package = Encode(stream, settings);
    // Data without matches to choose between encodes the same every time.
    if (package == first) continue;
    if (!DecodesOneByteLonger(package, stream.size())) return package;
    if (first.empty()) first = std::move(package);
  }
  // Still a correct package, only one that also passes for a byte longer.
  return first;
}

}  // namespace vistrelle
