// The container reader's LZMA decoders, on the default package and on a
// 100-frame 1024 x 1024 one (argument 0 and 1; 4 frames of 256 x 256 in a
// smoke run), each timed alternately with its baseline in the same run.
// Counters:
//   BM_SdkVsLiblzma       ratio: DecompressPackage with the LZMA SDK's decoder
//                         against DecompressPackage with liblzma's (target <= 0.5)
//   BM_DecompressPackage  ratio: DecompressPackage (the decoder the build chose)
//                         against the bare liblzma call; with liblzma chosen that
//                         is the reader's own cost (target <= 1.02)
//   BM_OverstatedSize     heap peak of refusing a package that declares 256 MiB
//                         but carries six bytes of data, against its size: the
//                         output grows with what decodes, not with the claim
//   peak_*                the decoder's own peak bytes, the output not counted:
//                         SDK (no history besides the output), liblzma with its
//                         history capped at the output, and the bare call
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "alternating.hpp"
#include "smoke.hpp"
#include "counting_new.hpp"
#include "bare_lzma.hpp"
#include "large_package.hpp"
#include "test_support.hpp"
#include "format/container/container.hpp"
#include "common/error.hpp"
#include "format/container/counting_allocator.hpp"
#include "format/container/lzma_decoder.hpp"

namespace {

using vistrelle::detail::LzmaDecoder;

// A smoke run's large package is a small one of the same make: building the
// full hundred megapixels would take longer than all the smoke benchmarks.
const std::vector<std::uint8_t>& Package(std::int64_t which) {
  if (which == 0) return vistrelle::test::DefaultPackage();
  return vistrelle::bench::Smoke() ? vistrelle::bench::LargePackage(4, 256) : vistrelle::bench::LargePackage(100, 1024);
}

const char* PackageName(std::int64_t which) {
  if (which == 0) return "default";
  return vistrelle::bench::Smoke() ? "4 x 256x256" : "100 x 1024x1024";
}

std::vector<std::uint8_t> With(LzmaDecoder decoder, const std::vector<std::uint8_t>& package,
                               std::size_t* peak = nullptr) {
  return vistrelle::detail::DecompressPackageWith(decoder, package, {.decoderPeakBytes = peak});
}

benchmark::Counter Bytes(std::size_t n) {
  return benchmark::Counter(static_cast<double>(n), benchmark::Counter::kDefaults, benchmark::Counter::kIs1024);
}

void BM_SdkVsLiblzma(benchmark::State& state) {
  const auto built = vistrelle::detail::BuiltLzmaDecoders();
  if (std::find(built.begin(), built.end(), LzmaDecoder::Sdk) == built.end()) {
    state.SkipWithError("built without the LZMA SDK decoder");
    return;
  }
  const std::vector<std::uint8_t>& package = Package(state.range(0));
  std::size_t sdkPeak = 0;
  std::size_t liblzmaPeak = 0;
  if (With(LzmaDecoder::Sdk, package, &sdkPeak) != With(LzmaDecoder::Liblzma, package, &liblzmaPeak)) {
    state.SkipWithError("the two decoders disagree");
    return;
  }
  const vistrelle::bench::AlternatingTotals t = vistrelle::bench::TimeAlternately(
      state,
      [&] {
        std::vector<std::uint8_t> out = With(LzmaDecoder::Sdk, package);
        benchmark::DoNotOptimize(out.data());
      },
      [&] {
        std::vector<std::uint8_t> out = With(LzmaDecoder::Liblzma, package);
        benchmark::DoNotOptimize(out.data());
      });
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["ratio"] = t.ratio();
  state.counters["sdk_ms"] = 1e3 * t.subject / iterations;
  state.counters["liblzma_ms"] = 1e3 * t.baseline / iterations;
  state.counters["peak_sdk"] = Bytes(sdkPeak);
  state.counters["peak_liblzma"] = Bytes(liblzmaPeak);
  char label[200];
  std::snprintf(label, sizeof label,
                "%s package (%zu B): SDK / liblzma %.3f (target <= 0.5); decoder peak %zu B SDK, %zu B liblzma",
                PackageName(state.range(0)), package.size(), t.ratio(), sdkPeak, liblzmaPeak);
  state.SetLabel(label);
}
BENCHMARK(BM_SdkVsLiblzma)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply([](benchmark::internal::Benchmark* b) { vistrelle::bench::MinTimeOrOnce(b, 0.7); });
// Half a second a decode: a few turns suffice.
BENCHMARK(BM_SdkVsLiblzma)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(vistrelle::bench::Runs(3));

void BM_DecompressPackage(benchmark::State& state) {
  const std::vector<std::uint8_t>& package = Package(state.range(0));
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

  // The decoder's own memory, and the bare call's with the whole declared dictionary.
  std::size_t peak = 0;
  (void)vistrelle::DecompressPackage(package, {.decoderPeakBytes = &peak});
  vistrelle::detail::CountingAllocator uncapped;
  (void)vistrelle::bench::BareLzmaDecode(package, uncapped.get());

  const auto iterations = static_cast<double>(state.iterations());
  state.counters["ratio"] = t.ratio();
  state.counters["bare_ms"] = 1e3 * t.baseline / iterations;
  state.counters["ours_ms"] = 1e3 * t.subject / iterations;
  state.counters["peak"] = Bytes(peak);
  state.counters["peak_bare"] = Bytes(uncapped.peak());
  char label[220];
  std::snprintf(label, sizeof label, "%s package (%zu B), %s: %.3f of bare liblzma; decoder peak %zu B, bare %zu B",
                PackageName(state.range(0)), package.size(), vistrelle::LzmaDecoderName(), t.ratio(), peak,
                uncapped.peak());
  state.SetLabel(label);
}
BENCHMARK(BM_DecompressPackage)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply([](benchmark::internal::Benchmark* b) { vistrelle::bench::MinTimeOrOnce(b, 0.7); });
BENCHMARK(BM_DecompressPackage)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(vistrelle::bench::Runs(3));

}  // namespace

namespace {

void BM_OverstatedSize(benchmark::State& state) {
  std::vector<std::uint8_t> package = {0x5D, 0x00, 0x00, 0x80, 0x00};
  const std::uint64_t declared = (256u << 20) - 1;
  for (int i = 0; i < 8; ++i) package.push_back(static_cast<std::uint8_t>(declared >> (8 * i)));
  package.insert(package.end(), {0x00, 0x41, 0x41, 0x41, 0x41, 0x41});
  std::size_t peak = 0;
  for (auto _ : state) {
    vistrelle::bench::ResetHeapPeak();
    const std::size_t before = vistrelle::bench::HeapNow();
    try {
      benchmark::DoNotOptimize(vistrelle::DecompressPackage(package));
    } catch (const vistrelle::Error&) {
    }
    peak = vistrelle::bench::HeapPeak() - before;
  }
  state.counters["heap_peak"] = static_cast<double>(peak);
  state.counters["per_input_byte"] = static_cast<double>(peak) / static_cast<double>(package.size());
  char label[128];
  std::snprintf(label, sizeof label, "%zu-byte package declaring %llu B: heap peak %zu B", package.size(),
                static_cast<unsigned long long>(declared), peak);
  state.SetLabel(label);
}
BENCHMARK(BM_OverstatedSize)->Iterations(vistrelle::bench::Runs(20));

}  // namespace
