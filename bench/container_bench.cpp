// DecompressPackage on the default package against the bare liblzma call it
// wraps, timed alternately in the same run. Counters: the time ratio (target
// <= 1.02) and the decoder's peak bytes with and without the history cap.
#include <benchmark/benchmark.h>
#include <lzma.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <span>
#include <stdexcept>
#include <vector>

#include "../package/src/counting_allocator.hpp"
#include "test_support.hpp"
#include "vistrelle/container.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// The baseline: one lzma_raw_buffer_decode told the header's properties,
// declared dictionary and size, into an output buffer of the declared size.
std::vector<std::uint8_t> BareDecode(std::span<const std::uint8_t> package,
                                     const lzma_allocator* allocator) {
  const vistrelle::ContainerHeader header = vistrelle::ReadContainerHeader(package);
  lzma_options_lzma opt{};
  opt.lc = header.properties % 9u;
  opt.lp = header.properties / 9u % 5u;
  opt.pb = header.properties / 45u;
  opt.dict_size = header.dictionarySize;
  lzma_set_ext_size(opt, header.uncompressedSize);
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::vector<std::uint8_t> out(static_cast<std::size_t>(header.uncompressedSize));
  std::size_t inPos = vistrelle::kContainerHeaderSize;
  std::size_t outPos = 0;
  if (lzma_raw_buffer_decode(filters, allocator, package.data(), &inPos, package.size(),
                             out.data(), &outPos, out.size()) != LZMA_OK) {
    throw std::runtime_error("bare liblzma decode failed");
  }
  return out;
}

void BM_DecompressPackage(benchmark::State& state) {
  const std::vector<std::uint8_t>& package = vistrelle::test::DefaultPackage();
  if (vistrelle::DecompressPackage(package) != BareDecode(package, nullptr)) {
    state.SkipWithError("DecompressPackage and the bare decode disagree");
    return;
  }
  double subject = 0;
  double baseline = 0;
  bool subjectFirst = true;
  for (auto _ : state) {
    // Alternate the order so that neither side always runs on a warm cache.
    double s = 0;
    double b = 0;
    for (int turn = 0; turn < 2; ++turn) {
      const Clock::time_point t0 = Clock::now();
      if ((turn == 0) == subjectFirst) {
        std::vector<std::uint8_t> out = vistrelle::DecompressPackage(package);
        s = Seconds(t0, Clock::now());
        benchmark::DoNotOptimize(out.data());
      } else {
        std::vector<std::uint8_t> out = BareDecode(package, nullptr);
        b = Seconds(t0, Clock::now());
        benchmark::DoNotOptimize(out.data());
      }
    }
    subjectFirst = !subjectFirst;
    subject += s;
    baseline += b;
    state.SetIterationTime(s);
  }

  std::size_t cappedPeak = 0;
  (void)vistrelle::DecompressPackage(package, {.decoderPeakBytes = &cappedPeak});
  vistrelle::detail::CountingAllocator uncapped;
  (void)BareDecode(package, uncapped.get());

  const double ratio = subject / baseline;
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["ratio"] = ratio;
  state.counters["bare_ms"] = 1e3 * baseline / iterations;
  state.counters["ours_ms"] = 1e3 * subject / iterations;
  state.counters["peak_capped"] =
      benchmark::Counter(static_cast<double>(cappedPeak), benchmark::Counter::kDefaults,
                         benchmark::Counter::kIs1024);
  state.counters["peak_uncapped"] =
      benchmark::Counter(static_cast<double>(uncapped.peak()), benchmark::Counter::kDefaults,
                         benchmark::Counter::kIs1024);
  char label[160];
  std::snprintf(label, sizeof label,
                "ratio %.3f vs bare liblzma (target <= 1.02); decoder peak %zu B capped, %zu B "
                "uncapped; package %zu B",
                ratio, cappedPeak, uncapped.peak(), package.size());
  state.SetLabel(label);
}
BENCHMARK(BM_DecompressPackage)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
