// Memory of the whole decode a module runs on every GetImages: the bytes a
// decoded image set keeps, and the peak while it is made, the LZMA decoder's
// own buffers included. Both against the stream size; the time of the decode
// against the bare liblzma call it is built on.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "alternating.hpp"
#include "smoke.hpp"
#include "bare_lzma.hpp"
#include "counting_new.hpp"
#include "test_support.hpp"
#include "format/image_set/image_set.hpp"

// counting_new.cpp counts every C++ allocation, so the peak covers the
// output buffer, the tree and anything transient.

namespace {

void BM_DecodeImageSetMemory(benchmark::State& state) {
  const std::vector<std::uint8_t>& package = vistrelle::test::DefaultPackage();
  const double streamSize = static_cast<double>(vistrelle::test::DefaultStream().size());

  std::size_t decoderPeak = 0;
  vistrelle::DecodeOptions options;
  options.container.decoderPeakBytes = &decoderPeak;
  const std::size_t base = vistrelle::bench::HeapNow();
  vistrelle::bench::ResetHeapPeak();
  std::size_t retained = 0;
  {
    const vistrelle::ObjectGraph graph = vistrelle::DecodeImageSet(package, options);
    retained = vistrelle::bench::HeapNow() - base;
  }
  // The decoder's buffers come from its own allocator, alive only while the
  // output buffer is filled: the two add up to the decode's peak (an upper bound).
  const std::size_t cxxPeak = vistrelle::bench::HeapPeak() - base;
  const std::size_t peak = cxxPeak + decoderPeak;

  const vistrelle::bench::AlternatingTotals t = vistrelle::bench::TimeAlternately(
      state,
      [&] {
        vistrelle::ObjectGraph graph = vistrelle::DecodeImageSet(package);
        benchmark::DoNotOptimize(&graph);
      },
      [&] {
        std::vector<std::uint8_t> out = vistrelle::bench::BareLzmaDecode(package);
        benchmark::DoNotOptimize(out.data());
      });

  state.counters["retained_ratio"] = static_cast<double>(retained) / streamSize;
  state.counters["peak_ratio"] = static_cast<double>(peak) / streamSize;
  state.counters["time_ratio"] = t.ratio();
  char label[200];
  std::snprintf(label, sizeof label,
                "stream %.0f B; retained %zu B (%.4fx, target <= 1.05); peak %zu B (%.3fx: %zu B C++ + %zu B "
                "decoder); time %.3fx bare liblzma",
                streamSize, retained, static_cast<double>(retained) / streamSize, peak,
                static_cast<double>(peak) / streamSize, cxxPeak, decoderPeak, t.ratio());
  state.SetLabel(label);
}
BENCHMARK(BM_DecodeImageSetMemory)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply([](benchmark::internal::Benchmark* b) { vistrelle::bench::MinTimeOrOnce(b, 1.0); });

}  // namespace
