#include "vistrelle/container_writer.hpp"

#include <lzma.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "vistrelle/container.hpp"
#include "vistrelle/detail/bytes.hpp"
#include "vistrelle/error.hpp"
#include "vistrelle/work_pool.hpp"

namespace vistrelle {
namespace {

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

// Input handed to the encoder per call, so that a cancelled encoding stops soon.
constexpr std::size_t kEncodeSlice = std::size_t{64} << 10;

struct EncoderDeleter {
  void operator()(lzma_stream* strm) const noexcept { lzma_end(strm); }
};

// The package for `settings`, or nothing once `cancelled` is set. The input is
// given in slices; liblzma's output does not depend on how it is sliced.
std::optional<std::vector<std::uint8_t>> Encode(std::span<const std::uint8_t> stream,
                                                const EncoderSettings& settings,
                                                const std::atomic<bool>& cancelled) {
  lzma_options_lzma opt{};
  if (lzma_lzma_preset(&opt, 9)) throw std::logic_error("LZMA preset 9 unavailable");
  opt.dict_size = kStoredDictionarySize;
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

  lzma_stream strm = LZMA_STREAM_INIT;
  lzma_ret ret = lzma_raw_encoder(&strm, filters);
  if (ret == LZMA_MEM_ERROR) throw std::bad_alloc();
  if (ret != LZMA_OK) throw std::runtime_error("LZMA encoder setup failed (code " + Num(static_cast<unsigned>(ret)) + ")");
  const std::unique_ptr<lzma_stream, EncoderDeleter> owner(&strm);

  // LZMA never expands data by more than a small fraction.
  const std::size_t bound = kContainerHeaderSize + stream.size() + stream.size() / 16 + 4096;
  std::vector<std::uint8_t> out;
  out.reserve(bound);
  out.push_back(kStoredProperties);
  detail::AppendU32(out, kStoredDictionarySize);
  detail::AppendU64(out, stream.size());
  out.resize(bound);

  strm.next_in = stream.data();
  strm.next_out = out.data() + kContainerHeaderSize;
  strm.avail_out = out.size() - kContainerHeaderSize;
  std::size_t given = 0;
  for (;;) {
    if (cancelled.load(std::memory_order_relaxed)) return std::nullopt;
    if (strm.avail_in == 0 && given < stream.size()) {
      strm.avail_in = std::min(kEncodeSlice, stream.size() - given);
      given += strm.avail_in;
    }
    ret = lzma_code(&strm, given == stream.size() ? LZMA_FINISH : LZMA_RUN);
    if (ret == LZMA_STREAM_END) break;
    if (ret == LZMA_MEM_ERROR) throw std::bad_alloc();
    if (ret != LZMA_OK)
      throw std::runtime_error("LZMA encoder failed (code " + Num(static_cast<unsigned>(ret)) + ")");
  }
  out.resize(out.size() - strm.avail_out);
  return out;
}

// A range coder that ends with room to spare decodes one more literal, 0x00,
// from no further input: the data would also pass for one byte longer, and a
// size field one too large would go unnoticed.
// The size field is raised in place for the test and restored after it.
bool DecodesOneByteLonger(std::vector<std::uint8_t>& package, std::uint64_t size) {
  detail::StoreU64(package.data() + 5, size + 1);
  bool longer = true;
  try {
    (void)DecompressPackage(package);
  } catch (const FormatError&) {
    longer = false;
  } catch (...) {
    detail::StoreU64(package.data() + 5, size);
    throw;
  }
  detail::StoreU64(package.data() + 5, size);
  return longer;
}

// Settings encoded at once by default: no more than the cores that are idle,
// and no more than fit in 128 MiB beside the stream. Each holds its encoder
// (hash tables of about 17 MiB and about nine bytes per byte of history), its
// package and the test decode's output (each about the stream's size).
unsigned DefaultConcurrency(std::size_t streamSize) {
  const unsigned cores = IdleCores();
  const std::uint64_t history = std::min<std::uint64_t>(streamSize, kStoredDictionarySize);
  const std::uint64_t perSetting = (std::uint64_t{24} << 20) + 9 * history + 2 * std::uint64_t{streamSize};
  const std::uint64_t fitting = ((std::uint64_t{128} << 20) + streamSize) / perSetting;
  return static_cast<unsigned>(std::clamp<std::uint64_t>(std::min<std::uint64_t>(fitting, cores), 1,
                                                         kDefaultConcurrentEncodings));
}

}  // namespace

std::vector<std::uint8_t> CompressPackage(std::span<const std::uint8_t> stream, unsigned concurrent) {
  // The settings are tried in list order and the first that passes wins, as
  // one after another would. Up to `concurrent` run at once: a worker takes
  // the next setting while none before it has passed, and an encoding is
  // cancelled once an earlier setting has passed.
  constexpr std::size_t kCount = std::size(kEncoderSettings);
  std::vector<std::optional<std::vector<std::uint8_t>>> packages(kCount);
  std::vector<std::exception_ptr> failures(kCount);
  std::atomic<bool> cancelled[kCount] = {};
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> winner{kCount};
  const auto work = [&]() noexcept {
    for (std::size_t i = next++; i < kCount && i < winner.load(); i = next++) {
      try {
        std::optional<std::vector<std::uint8_t>> package = Encode(stream, kEncoderSettings[i], cancelled[i]);
        if (!package) continue;
        const bool passes = !DecodesOneByteLonger(*package, stream.size());
        // The first setting's package is the answer when none passes; a later one only when it passes.
        if (passes || i == 0) packages[i] = std::move(package);
        if (!passes) continue;
        // Lower the winner to i and cancel the later settings still running.
        for (std::size_t w = winner.load(); i < w && !winner.compare_exchange_weak(w, i);) {
        }
        for (std::size_t j = i + 1; j < kCount; ++j) cancelled[j].store(true, std::memory_order_relaxed);
      } catch (...) {
        failures[i] = std::current_exception();
        // A failing setting stops the search where it stands, as it would one after another.
        for (std::size_t w = winner.load(); i < w && !winner.compare_exchange_weak(w, i);) {
        }
        for (std::size_t j = i + 1; j < kCount; ++j) cancelled[j].store(true, std::memory_order_relaxed);
      }
    }
  };
  if (concurrent == 0) concurrent = DefaultConcurrency(stream.size());
  {
    std::vector<std::jthread> helpers;
    try {
      for (unsigned t = 1; t < std::min<std::size_t>(concurrent, kCount); ++t) helpers.emplace_back(work);
    } catch (...) {
      // Fewer helpers than asked for; the search is the same.
    }
    work();
  }
  const std::size_t w = winner.load();
  if (w < kCount) {
    if (failures[w]) std::rethrow_exception(failures[w]);
    return std::move(*packages[w]);
  }
  // Still a correct package, only one that also passes for a byte longer.
  return std::move(*packages[0]);
}

}  // namespace vistrelle
