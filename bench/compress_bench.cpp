// CompressPackage on a stream whose first encoder setting also decodes one
// byte longer, so that a second setting has to be tried. Timed in the same
// run: two settings at once (what the default chooses for such a stream on a
// machine with two idle cores; forced here, so the figure does not depend
// on the machine's load), one after another, and one plain encoding with the
// first setting. Counters: retry_ratio = at once / one encoding (goal: about
// 1, the retry adds no wall time when cores are idle) and sequential_ratio =
// one after another / one encoding.
#include <benchmark/benchmark.h>

#include "smoke.hpp"
#include <lzma.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "format/container/container.hpp"
#include "format/container/container_writer.hpp"
#include "common/bytes.hpp"
#include "common/error.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The first setting: preset 9 with the stored dictionary.
Bytes PlainPackage(const Bytes& data) {
  lzma_options_lzma opt{};
  lzma_lzma_preset(&opt, 9);
  opt.dict_size = 8u << 20;
  lzma_set_ext_size(opt, data.size());
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  Bytes pkg;
  pkg.push_back(0x5D);
  vistrelle::detail::AppendU32(pkg, 8u << 20);
  vistrelle::detail::AppendU64(pkg, data.size());
  pkg.resize(vistrelle::kContainerHeaderSize + data.size() + data.size() / 16 + 4096);
  std::size_t pos = vistrelle::kContainerHeaderSize;
  if (lzma_raw_buffer_encode(filters, nullptr, data.data(), data.size(), pkg.data(), &pos, pkg.size()) != LZMA_OK)
    return {};
  pkg.resize(pos);
  return pkg;
}

bool DecodesOneByteLonger(Bytes pkg, std::uint64_t size) {
  vistrelle::detail::StoreU64(pkg.data() + 5, size + 1);
  try {
    vistrelle::DecompressPackage(pkg);
    return true;
  } catch (const vistrelle::Error&) {
    return false;
  }
}

// Half a megabyte of noise with text runs, in which every byte below 0x20 is
// followed by 0x00 and the last is 0x0B, so that the range coder often ends
// with room for a free 0x00; the first seed whose plain encoding does.
const Bytes& LooseStream() {
  static const Bytes stream = [] {
    for (std::uint32_t seed = 1; seed < 200; ++seed) {
      std::mt19937 rng(seed);
      Bytes out;
      while (out.size() < (512u << 10)) {
        const auto v = static_cast<std::uint32_t>(rng());
        if (v % 8 == 0)
          for (const char c : {'M', 'a', 'x', 'S', 'i', 'z', 'e'}) out.push_back(static_cast<std::uint8_t>(c));
        const auto b = static_cast<std::uint8_t>(v >> 24);
        out.push_back(b);
        if (b < 0x20) out.push_back(0x00);
      }
      out.push_back(0x0B);
      if (DecodesOneByteLonger(PlainPackage(out), out.size())) return out;
    }
    return Bytes{};
  }();
  return stream;
}

void BM_CompressPackageRetry(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const Bytes& stream = LooseStream();
  if (stream.empty() || vistrelle::CompressPackage(stream) != vistrelle::CompressPackage(stream, 1)) {
    state.SkipWithError(stream.empty() ? "no stream needs a retry" : "the settings at once chose differently");
    return;
  }
  double atOnce = 0, oneByOne = 0, plain = 0;
  int turn = 0;
  for (auto _ : state) {
    double t[3] = {};
    for (int k = 0; k < 3; ++k) {
      const int which = (k + turn) % 3;
      const Clock::time_point t0 = Clock::now();
      Bytes out = which == 0   ? vistrelle::CompressPackage(stream, vistrelle::kDefaultConcurrentEncodings)
                  : which == 1 ? vistrelle::CompressPackage(stream, 1)
                               : PlainPackage(stream);
      benchmark::DoNotOptimize(out.data());
      t[which] = std::chrono::duration<double>(Clock::now() - t0).count();
    }
    ++turn;
    atOnce += t[0];
    oneByOne += t[1];
    plain += t[2];
    state.SetIterationTime(t[0]);
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["retry_ratio"] = atOnce / plain;
  state.counters["sequential_ratio"] = oneByOne / plain;
  state.counters["at_once_ms"] = 1e3 * atOnce / iterations;
  state.counters["one_by_one_ms"] = 1e3 * oneByOne / iterations;
  state.counters["one_encoding_ms"] = 1e3 * plain / iterations;
}
BENCHMARK(BM_CompressPackageRetry)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply([](benchmark::internal::Benchmark* b) { vistrelle::bench::MinTimeOrOnce(b, 2.0); });

}  // namespace
