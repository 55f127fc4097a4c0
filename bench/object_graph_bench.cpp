// ReadObjectGraph against the DecompressPackage call that hands it its input,
// timed alternately in the same run: the reader reads exactly the streams the
// decompressions produce, as the converter does. Target ratio < 0.02. The
// read's time includes releasing the graph, and with it the stream buffer
// (most of it: unmapping a fresh quarter-megabyte block).
// WriteObjectGraph against copying the same number of bytes.
//
// Input: the default package when it has been built, otherwise a stand-in of
// the same shape (a 1,212-byte config, ten ~26 KB incompressible bitmaps).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "alternating.hpp"
#include "smoke.hpp"
#include "counting_new.hpp"
#include "hostile_streams.hpp"
#include "test_support.hpp"
#include "format/image_set/clip_config.hpp"
#include "format/container/container.hpp"
#include "format/image_set/image_set.hpp"
#include "format/object_graph/object_graph.hpp"
#include "common/error.hpp"
#include "format/image_set/config_writer.hpp"
#include "format/container/container_writer.hpp"
#include "format/image_set/image_set_builder.hpp"
#include "format/object_graph/object_graph_writer.hpp"

namespace {

struct Input {
  std::vector<std::uint8_t> package;
  std::vector<std::uint8_t> stream;
  const char* source = "";
};

std::vector<std::uint8_t> StandInStream() {
  static const std::string config = [] {
    vistrelle::ClipConfig c;
    c.maxSizeH = c.maxSizeW = 300;
    for (int i = 1; i <= 10; ++i) c.frames.push_back({i, std::to_string(i) + ".png", 0, 0, 80});
    return vistrelle::WriteConfig(c);
  }();
  std::vector<std::vector<std::uint8_t>> blobs;
  std::vector<vistrelle::NamedBitmap> bitmaps;
  std::uint32_t x = 2463534242u;  // xorshift: PNG data barely compresses either
  for (int i = 1; i <= 10; ++i) {
    std::vector<std::uint8_t>& blob = blobs.emplace_back(25'575 + static_cast<std::size_t>(i) * 229);
    for (std::uint8_t& byte : blob) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      byte = static_cast<std::uint8_t>(x);
    }
  }
  for (int i = 1; i <= 10; ++i) bitmaps.push_back({std::to_string(i) + ".png", blobs[static_cast<std::size_t>(i - 1)]});
  return vistrelle::WriteObjectGraph(vistrelle::BuildImageSet(config, bitmaps));
}

const Input& TheInput() {
  static const Input input = [] {
    Input in;
    if (std::filesystem::exists(vistrelle::test::DefaultPackagePath())) {
      in.package = vistrelle::test::DefaultPackage();
      in.stream = vistrelle::test::DefaultStream();
      in.source = "default package";
    } else {
      in.stream = StandInStream();
      in.package = vistrelle::CompressPackage(in.stream);
      in.source = "stand-in of the default shape";
    }
    return in;
  }();
  return input;
}

void BM_ReadObjectGraph(benchmark::State& state) {
  const Input& in = TheInput();
  // Decompressions queue their output; each read takes the oldest. With the
  // alternating order the queue never runs dry after this first one.
  std::deque<std::vector<std::uint8_t>> streams;
  streams.push_back(vistrelle::DecompressPackage(in.package));
  std::size_t pairs = 0;
  const vistrelle::bench::AlternatingTotals t = vistrelle::bench::TimeAlternately(
      state,
      [&] {
        const vistrelle::ObjectGraph graph = vistrelle::ReadObjectGraph(std::move(streams.front()));
        streams.pop_front();
        pairs = graph.root().entries().size();
        benchmark::DoNotOptimize(pairs);
      },
      [&] { streams.push_back(vistrelle::DecompressPackage(in.package)); });

  const auto iterations = static_cast<double>(state.iterations());
  state.counters["ratio"] = t.ratio();
  state.counters["read_us"] = 1e6 * t.subject / iterations;
  state.counters["decompress_us"] = 1e6 * t.baseline / iterations;
  char label[160];
  std::snprintf(label, sizeof label, "read/decompress %.4f (target < 0.02); %s, stream %zu B, package %zu B", t.ratio(),
                in.source, in.stream.size(), in.package.size());
  state.SetLabel(label);
}
// Wall time (both calls) decides the iteration count: the read alone is too
// short a share to fill the minimum time with.
BENCHMARK(BM_ReadObjectGraph)->Unit(benchmark::kMicrosecond)->Apply([](benchmark::internal::Benchmark* b) {
  vistrelle::bench::MinTimeOrOnce(b, 2.0);
});

void BM_WriteObjectGraph(benchmark::State& state) {
  const Input& in = TheInput();
  const vistrelle::ObjectGraph graph = vistrelle::ReadObjectGraph(in.stream);
  if (vistrelle::WriteObjectGraph(graph.root()) != in.stream) {
    state.SkipWithError("writing the decoded tree does not reproduce the stream");
    return;
  }
  const vistrelle::bench::AlternatingTotals t = vistrelle::bench::TimeAlternately(
      state,
      [&] {
        std::vector<std::uint8_t> out = vistrelle::WriteObjectGraph(graph.root());
        benchmark::DoNotOptimize(out.data());
      },
      [&] {
        std::vector<std::uint8_t> copy = in.stream;
        benchmark::DoNotOptimize(copy.data());
      });

  const auto iterations = static_cast<double>(state.iterations());
  state.counters["ratio"] = t.ratio();
  state.counters["write_us"] = 1e6 * t.subject / iterations;
  state.counters["copy_us"] = 1e6 * t.baseline / iterations;
  char label[120];
  std::snprintf(label, sizeof label, "write/copy of the stream %.2f; %s", t.ratio(), in.source);
  state.SetLabel(label);
}
BENCHMARK(BM_WriteObjectGraph)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Apply([](benchmark::internal::Benchmark* b) { vistrelle::bench::MinTimeOrOnce(b, 2.0); });

// Memory of reading the worst mixes of records, each about 8 MiB: what the
// read holds beyond the stream at its peak and what the decoded graph keeps,
// both as a share of the stream (target: at most 1x on top of the stream).
// A refused stream reports the peak reached before the refusal.
void ReadMemory(benchmark::State& state, const std::vector<std::uint8_t>& stream) {
  std::size_t peak = 0;
  std::size_t retained = 0;
  bool refused = false;
  for (auto _ : state) {
    std::vector<std::uint8_t> copy = stream;
    const std::size_t base = vistrelle::bench::HeapNow();  // the stream is already held
    vistrelle::bench::ResetHeapPeak();
    try {
      const vistrelle::ObjectGraph graph = vistrelle::ReadObjectGraph(std::move(copy));
      retained = vistrelle::bench::HeapNow() - base;
    } catch (const vistrelle::Error&) {
      refused = true;
    }
    peak = vistrelle::bench::HeapPeak() - base;
  }
  const auto size = static_cast<double>(stream.size());
  state.counters["peak_extra_ratio"] = static_cast<double>(peak) / size;
  state.counters["retained_extra_ratio"] = static_cast<double>(retained) / size;
  state.counters["refused"] = refused ? 1 : 0;
  char label[160];
  std::snprintf(label, sizeof label, "stream %zu B; peak +%zu B (%.3fx); kept +%zu B (%.3fx)%s", stream.size(), peak,
                static_cast<double>(peak) / size, retained, static_cast<double>(retained) / size,
                refused ? "; refused" : "");
  state.SetLabel(label);
}

constexpr std::size_t kMixBytes = 8u << 20;

void BM_ReadMemoryDefaultStream(benchmark::State& state) { ReadMemory(state, TheInput().stream); }
void BM_ReadMemoryEmptyTexts(benchmark::State& state) {
  static const auto stream = vistrelle::test::EmptyTextsStream(kMixBytes);
  ReadMemory(state, stream);
}
void BM_ReadMemoryEmptyByteArrays(benchmark::State& state) {
  static const auto stream = vistrelle::test::EmptyByteArraysStream(kMixBytes);
  ReadMemory(state, stream);
}
void BM_ReadMemoryInlineEmptyMaps(benchmark::State& state) {
  static const auto stream = vistrelle::test::InlineEmptyMapsStream(kMixBytes / 280);
  ReadMemory(state, stream);
}
// Refused: 22-byte pairs make 80 bytes of tree each.
void BM_ReadMemorySharedValuePairs(benchmark::State& state) {
  static const auto stream = vistrelle::test::SharedValuePairsStream(kMixBytes / 22);
  ReadMemory(state, stream);
}
// The most of those pairs a stream may hold and still be read.
void BM_ReadMemorySharedValuePairsUnderBudget(benchmark::State& state) {
  static const auto stream = vistrelle::test::SharedValuePairsStream(1'000);
  ReadMemory(state, stream);
}
BENCHMARK(BM_ReadMemoryDefaultStream)->Iterations(vistrelle::bench::Runs(3));
BENCHMARK(BM_ReadMemoryEmptyTexts)->Iterations(vistrelle::bench::Runs(3));
BENCHMARK(BM_ReadMemoryEmptyByteArrays)->Iterations(vistrelle::bench::Runs(3));
BENCHMARK(BM_ReadMemoryInlineEmptyMaps)->Iterations(vistrelle::bench::Runs(3));
BENCHMARK(BM_ReadMemorySharedValuePairs)->Iterations(vistrelle::bench::Runs(3));
BENCHMARK(BM_ReadMemorySharedValuePairsUnderBudget)->Iterations(vistrelle::bench::Runs(3));

}  // namespace
