// The default module through its exports, as a host calls it. Counters:
//   get_images_ratio  GetImages (open, decompress, decode, handle; released in
//                     the loop) against a bare liblzma decode of the same
//                     package (target <= 0.5 with the LZMA SDK decoder)
//   host_path_ratio   the whole host path (GetImages, the target's bitmaps
//                     decoded with MorvaneImageSetDecodeFrames, everything
//                     released) against a bare liblzma decode (goal <= 0.55);
//                     run with 0 (the library's choice: one per idle core),
//                     1 and 4 threads
//   host_path_block_ratio  the host path in block mode (see below) against
//                     bare liblzma (goal <= 0.40), with minor_faults_per_call
//                     and get_images_block_ratio, the GetImages part of it
//                     (the LZMA SDK's decode, the floor of the whole)
//   name_ratio        GetName against GetImages (target <= 0.001)
//   retained_ratio    MorvaneImageSetRetainedBytes per live image set against
//                     the object-graph stream's size (target <= 1.05), and
//                     heap_ratio, the heap growth per live set against it too
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "alternating.hpp"
#include "smoke.hpp"
#include "bare_lzma.hpp"
#include "host_path.hpp"
#include "morvane/morvane.h"
#include "test_support.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

struct ModuleExports {
  char* (*getName)() = nullptr;
  std::int32_t (*getImages)(std::intptr_t*) = nullptr;
};

// Loaded once for the whole run, as a host keeps its modules loaded.
const ModuleExports& Module() {
  static const ModuleExports exports = [] {
    ModuleExports e;
    void* module = dlopen(vistrelle::test::DefaultModulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      std::fprintf(stderr, "dlopen: %s\n", dlerror());
      return e;
    }
    e.getName = reinterpret_cast<char* (*)()>(dlsym(module, "GetName"));
    e.getImages = reinterpret_cast<std::int32_t (*)(std::intptr_t*)>(dlsym(module, "GetImages"));
    return e;
  }();
  return exports;
}

// One GetImages call with its release; false on failure.
bool GetAndReleaseImages(const ModuleExports& m) {
  if (m.getImages == nullptr) return false;
  std::intptr_t h = 0;
  return m.getImages(&h) == 1 && MorvaneHandleFree(h) == 1;
}

// Times `subject` (false on failure) alternately with a bare liblzma decode of
// the default package; the counters are `name`_ratio and `name`_ms.
template <class Subject>
void CompareWithBareLzma(benchmark::State& state, const std::string& name, Subject&& subject) {
  const std::vector<std::uint8_t>& package = vistrelle::test::DefaultPackage();
  if (Module().getImages == nullptr || !subject()) {
    state.SkipWithError(MorvaneLastErrorText());
    return;
  }
  bool failed = false;
  const vistrelle::bench::AlternatingTotals t = vistrelle::bench::TimeAlternately(
      state, [&] { failed |= !subject(); },
      [&] {
        std::vector<std::uint8_t> out = vistrelle::bench::BareLzmaDecode(package);
        benchmark::DoNotOptimize(out.data());
      });
  if (failed) state.SkipWithError(MorvaneLastErrorText());
  const auto iterations = static_cast<double>(state.iterations());
  state.counters[name + "_ratio"] = t.ratio();
  state.counters[name + "_ms"] = 1e3 * t.subject / iterations;
  state.counters["bare_lzma_ms"] = 1e3 * t.baseline / iterations;
}

void BM_GetImagesVsBareLzma(benchmark::State& state) {
  CompareWithBareLzma(state, "get_images", [&] { return GetAndReleaseImages(Module()); });
}
BENCHMARK(BM_GetImagesVsBareLzma)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply([](benchmark::internal::Benchmark* b) { vistrelle::bench::MinTimeOrOnce(b, 2.0); });

// GetImages, every frame decoded, everything released; false on failure.
bool HostPath(const ModuleExports& m, unsigned threads) { return vistrelle::bench::HostPath(m.getImages, threads); }

void BM_HostPathVsBareLzma(benchmark::State& state) {
  const auto threads = static_cast<unsigned>(state.range(0));
  CompareWithBareLzma(state, "host_path", [&] { return HostPath(Module(), threads); });
}
BENCHMARK(BM_HostPathVsBareLzma)
    ->ArgName("threads")
    ->Arg(0)
    ->Arg(1)
    ->Arg(4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply([](benchmark::internal::Benchmark* b) { vistrelle::bench::MinTimeOrOnce(b, 2.0); });

// Block mode: the host path kBlock times in a row in a host process of its
// own (host_loop), then the bare liblzma decode kBlock times here, so that
// between host calls the allocator is in the state the host path itself
// leaves (alternating with liblzma in one process raises glibc's thresholds
// and hides the cost of frame buffers going back to the kernel). Counters:
// host_path_block_ratio, get_images_block_ratio (GetImages within those calls,
// so that the rest, host_path less get_images, is the frames' decoding and
// the frees) and minor_faults_per_call (the host process's, helper threads
// included).
void BM_HostPathBlockVsBareLzma(benchmark::State& state) {
  constexpr int kBlock = 40;
  const auto threads = static_cast<unsigned>(state.range(0));
  const std::vector<std::uint8_t>& package = vistrelle::test::DefaultPackage();
  const std::vector<std::string> loop = {VISTRELLE_HOST_LOOP, vistrelle::test::DefaultModulePath().string(),
                                         std::to_string(kBlock), std::to_string(threads)};
  double subject = 0;
  double baseline = 0;
  double faults = 0;
  double getImages = 0;
  for (auto _ : state) {
    const vistrelle::test::CommandResult r = vistrelle::test::RunCommand(loop);
    double seconds = 0;
    long blockFaults = 0;
    double blockGetImages = 0;
    if (r.exitCode != 0 || std::sscanf(r.out.c_str(), "%lf %ld %lf", &seconds, &blockFaults, &blockGetImages) != 3) {
      state.SkipWithError("host_loop failed");
      return;
    }
    const Clock::time_point t0 = Clock::now();
    for (int k = 0; k < kBlock; ++k) {
      std::vector<std::uint8_t> out = vistrelle::bench::BareLzmaDecode(package);
      benchmark::DoNotOptimize(out.data());
    }
    subject += seconds;
    baseline += Seconds(t0, Clock::now());
    faults += static_cast<double>(blockFaults);
    getImages += blockGetImages;
    state.SetIterationTime(seconds);
  }
  const double calls = static_cast<double>(state.iterations()) * kBlock;
  state.counters["host_path_block_ratio"] = subject / baseline;
  state.counters["get_images_block_ratio"] = getImages / baseline;
  state.counters["host_path_ms"] = 1e3 * subject / calls;
  state.counters["bare_lzma_ms"] = 1e3 * baseline / calls;
  state.counters["minor_faults_per_call"] = faults / calls;
}
BENCHMARK(BM_HostPathBlockVsBareLzma)
    ->ArgName("threads")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply([](benchmark::internal::Benchmark* b) { vistrelle::bench::MinTimeOrOnce(b, 2.0); });

void BM_GetNameVsGetImages(benchmark::State& state) {
  const ModuleExports& m = Module();
  if (m.getName == nullptr) {
    state.SkipWithError("the module did not load");
    return;
  }
  constexpr int kNames = 200;  // per timing, so that the clock's own cost stays small
  double names = 0;
  double images = 0;
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    for (int i = 0; i < kNames; ++i) {
      char* name = m.getName();
      benchmark::DoNotOptimize(name);
      std::free(name);
    }
    const Clock::time_point t1 = Clock::now();
    GetAndReleaseImages(m);
    const Clock::time_point t2 = Clock::now();
    names += Seconds(t0, t1) / kNames;
    images += Seconds(t1, t2);
    state.SetIterationTime(Seconds(t0, t2));
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["name_ratio"] = names / images;
  state.counters["get_name_us"] = 1e6 * names / iterations;
  state.counters["get_images_us"] = 1e6 * images / iterations;
}
BENCHMARK(BM_GetNameVsGetImages)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply([](benchmark::internal::Benchmark* b) { vistrelle::bench::MinTimeOrOnce(b, 1.0); });

std::size_t HeapInUse() {
#ifdef __GLIBC__
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#else
  return 0;
#endif
}

void BM_RetainedPerLiveSet(benchmark::State& state) {
  const ModuleExports& m = Module();
  if (m.getImages == nullptr) {
    state.SkipWithError("the module did not load");
    return;
  }
  constexpr int kLive = 16;
  const double streamSize = static_cast<double>(vistrelle::test::DefaultStream().size());
  double retained = 0;
  double heap = 0;
  for (auto _ : state) {
    std::vector<std::intptr_t> handles(kLive);
    const std::size_t before = HeapInUse();
    std::size_t reported = 0;
    for (std::intptr_t& h : handles) {
      if (m.getImages(&h) != 1) {
        state.SkipWithError(MorvaneLastErrorText());
        return;
      }
      MorvaneImageSet* set = MorvaneHandleTarget(h);
      reported += MorvaneImageSetRetainedBytes(set);
      MorvaneImageSetRelease(set);
    }
    // The handles' vector was allocated before the first reading.
    const std::size_t after = HeapInUse();
    for (const std::intptr_t h : handles) MorvaneHandleFree(h);
    retained = static_cast<double>(reported) / kLive;
    heap = static_cast<double>(after - before) / kLive;
  }
  state.counters["retained_ratio"] = retained / streamSize;
  state.counters["heap_ratio"] = heap / streamSize;
  state.counters["retained_bytes"] = retained;
  state.counters["stream_bytes"] = streamSize;
}
BENCHMARK(BM_RetainedPerLiveSet)->Unit(benchmark::kMillisecond)->Iterations(vistrelle::bench::Runs(5));

}  // namespace
