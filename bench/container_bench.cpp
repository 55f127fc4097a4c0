// DecompressPackage on the default package against the bare liblzma call it
// wraps, timed alternately in the same run. Counters: the time ratio (target
// <= 1.02) and the decoder's peak bytes with and without the history cap.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "vistrelle/detail/counting_allocator.hpp"
#include "alternating.hpp"
#include "bare_lzma.hpp"
#include "test_support.hpp"
#include "vistrelle/container.hpp"

namespace {

void BM_DecompressPackage(benchmark::State& state) {
  const std::vector<std::uint8_t>& package = vistrelle::test::DefaultPackage();
  if (vistrelle::DecompressPackage(package) != vistrelle::bench::BareLzmaDecode(package)) {
    state.SkipWithError("DecompressPackage and the bare decode disagree");
    return;
  }
  const vistrelle::bench::AlternatingTotals t = vistrelle::bench::TimeAlternately(
      state,
      [&] {
        std::vector<std::uint8_t> out = vistrelle::DecompressPackage(package);
        benchmark::DoNotOptimize(out.data());
      },
      [&] {
        std::vector<std::uint8_t> out = vistrelle::bench::BareLzmaDecode(package);
        benchmark::DoNotOptimize(out.data());
      });

  // The same decode with the history capped at the output (ours) and at the
  // declared dictionary (the bare call).
  std::size_t cappedPeak = 0;
  (void)vistrelle::DecompressPackage(package, {.decoderPeakBytes = &cappedPeak});
  vistrelle::detail::CountingAllocator uncapped;
  (void)vistrelle::bench::BareLzmaDecode(package, uncapped.get());

  const auto iterations = static_cast<double>(state.iterations());
  state.counters["ratio"] = t.ratio();
  state.counters["bare_ms"] = 1e3 * t.baseline / iterations;
  state.counters["ours_ms"] = 1e3 * t.subject / iterations;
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
                t.ratio(), cappedPeak, uncapped.peak(), package.size());
  state.SetLabel(label);
}
BENCHMARK(BM_DecompressPackage)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
