// What `vistrelle pack` and `vistrelle inspect` cost per input byte as a clip
// grows from 10 to 500 frames. Pack is PackClip on decoded frames (input: the
// RGBA bytes); inspect is DecodeImageSet plus CheckRelations on the package
// (input: the package bytes). The scaling benchmarks time the 500-frame run
// alternately against the 10-frame run and report the per-byte cost ratio,
// which should stay near 1. Frames are encoded on one thread so the ratio
// measures the work, not how many cores a short clip can keep busy; the
// threads benchmark reports what the parallel encode gains, and the build
// benchmark what stamping a module adds to packing the default clip.
//
// Frame count alone: inspect of a clip at the frame cap (65,536 one-pixel
// frames) against 1,000, per
// frame, where the work is all bookkeeping (frame table, lookups by key,
// relations, each tiny bitmap's chunks and pixels), so that any cost that
// grows faster than the frame count shows as a ratio above 1.
//
// Pack's memory: `vistrelle pack` run as a child on folders of PNG frames,
// its peak resident set against the PNG input (counter rss_per_input_byte)
// and against the bound of three times the input plus 128 MiB (bound_ratio,
// at most 1).
//
// Frames: the default clip's ten frames, reused cyclically with a tint that
// changes every round (so no two frames' PNG data are alike and the container
// cannot just match a frame it has already seen).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "alternating.hpp"
#include "smoke.hpp"
#include "test_support.hpp"
#include "authoring/pack/pack_clip.hpp"
#include "format/image_set/clip_config.hpp"
#include "format/image_set/clip_view.hpp"
#include "format/png/png_writer.hpp"
#include "format/image_set/image_set.hpp"
#include "format/image_set/relations.hpp"
#include "module/stamp/module_stamp.hpp"
#include "format/png/png.hpp"
#include "format/resource_section/resource_section.hpp"
#include "authoring/pack/clip_resource_section.hpp"

namespace {

using vistrelle::Image;

constexpr std::size_t kMaxFrames = 500;
constexpr std::size_t kSmallClip = 10;

const std::vector<Image>& AllFrames() {
  static const std::vector<Image> frames = [] {
    std::vector<Image> base;
    for (std::size_t n = 1; n <= 10; ++n) {
      const std::filesystem::path path = vistrelle::test::ClipDir() / "frames" / (std::to_string(n) + ".png");
      // The frames are committed sources: ReadFileBytes throws if one is missing.
      base.push_back(vistrelle::DecodeBitmap(vistrelle::test::ReadFileBytes(path)));
    }
    std::vector<Image> out;
    for (std::size_t i = 0; i < kMaxFrames; ++i) {
      Image f = base[i % base.size()];
      // Each later round tints the figure's green a step further: every
      // scanline's data changes, so no frame's PNG repeats another's.
      const auto tint = static_cast<std::uint8_t>(i / base.size());
      for (std::size_t p = 0; p < f.rgba.size(); p += 4)
        if (f.rgba[p + 3] != 0) f.rgba[p + 1] = static_cast<std::uint8_t>(f.rgba[p + 1] + tint);
      out.push_back(std::move(f));
    }
    return out;
  }();
  return frames;
}

std::span<const Image> FirstFrames(std::size_t n) { return std::span<const Image>(AllFrames()).first(n); }

std::size_t RgbaBytes(std::size_t n) { return n * AllFrames()[0].rgba.size(); }

vistrelle::ClipSettings Settings() {
  vistrelle::ClipSettings s;
  s.name = "bench";
  return s;
}

vistrelle::PackedClip Pack(std::size_t n, unsigned threads = 1) {
  return vistrelle::PackClip(Settings(), FirstFrames(n), threads);
}

const std::vector<std::uint8_t>& PackageOf(std::size_t n) {
  static std::map<std::size_t, std::vector<std::uint8_t>> cache;
  auto it = cache.find(n);
  if (it == cache.end()) it = cache.emplace(n, Pack(n, 0).package).first;
  return it->second;
}

std::size_t Inspect(std::span<const std::uint8_t> package) {
  const vistrelle::ObjectGraph graph = vistrelle::DecodeImageSet(package);
  std::size_t holding = 0;
  for (const vistrelle::RelationCheck& c : vistrelle::CheckRelations(graph.root())) holding += c.holds ? 1 : 0;
  return holding;
}

// What `vistrelle inspect` does with a package: decode it, read its frame
// table through the clip view, check every relation, and walk and decode
// every bitmap.
std::size_t InspectAll(std::span<const std::uint8_t> package) {
  const vistrelle::ObjectGraph graph = vistrelle::DecodeImageSet(package);
  const vistrelle::ClipView view(graph.root());
  std::size_t work = view.config() != nullptr ? view.config()->frames.size() : 0;
  for (const vistrelle::RelationCheck& c : vistrelle::CheckRelations(graph.root())) work += c.holds ? 1 : 0;
  if (view.bitmaps() != nullptr)
    for (const vistrelle::MapEntry& e : view.bitmaps()->entries())
      work +=
          vistrelle::PngChunkSequence(e.value.bitmap()).size() + vistrelle::DecodeBitmap(e.value.bitmap()).rgba.size();
  return work;
}

// A clip of `n` one-pixel frames, each its own colour.
const std::vector<std::uint8_t>& OnePixelPackage(std::size_t n) {
  static std::map<std::size_t, std::vector<std::uint8_t>> cache;
  auto it = cache.find(n);
  if (it == cache.end()) {
    std::vector<Image> frames;
    frames.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
      frames.push_back(Image{
          1,
          1,
          {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i >> 16), 255}});
    it = cache.emplace(n, vistrelle::PackClip(Settings(), frames, 0).package).first;
  }
  return it->second;
}

// Runs `work` once per iteration; returns the seconds it took in all.
template <class Work>
double Timed(benchmark::State& state, Work&& work) {
  double total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    work();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(s);
    total += s;
  }
  return total;
}

double NsPerByte(const benchmark::State& state, double seconds, std::size_t bytes) {
  return 1e9 * seconds / static_cast<double>(state.iterations()) / static_cast<double>(bytes);
}

// The clip sizes BM_Pack and BM_Inspect run on: the smallest alone in a smoke run.
void FrameCounts(benchmark::internal::Benchmark* b) {
  for (const int n : {10, 50, 100, 250, 500}) {
    b->Arg(n);
    if (vistrelle::bench::Smoke()) {
      b->Iterations(1);
      return;
    }
  }
}

void BM_Pack(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::size_t packageBytes = 0;
  const double seconds = Timed(state, [&] {
    const vistrelle::PackedClip packed = Pack(n);
    packageBytes = packed.package.size();
    benchmark::DoNotOptimize(packageBytes);
  });
  state.counters["frames"] = static_cast<double>(n);
  state.counters["input_bytes"] = static_cast<double>(RgbaBytes(n));
  state.counters["package_bytes"] = static_cast<double>(packageBytes);
  state.counters["ns_per_input_byte"] = NsPerByte(state, seconds, RgbaBytes(n));
}
BENCHMARK(BM_Pack)->Apply(FrameCounts)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_Inspect(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::vector<std::uint8_t>& package = PackageOf(n);
  const double seconds = Timed(state, [&] { benchmark::DoNotOptimize(Inspect(package)); });
  state.counters["frames"] = static_cast<double>(n);
  state.counters["package_bytes"] = static_cast<double>(package.size());
  state.counters["ns_per_package_byte"] = NsPerByte(state, seconds, package.size());
}
BENCHMARK(BM_Inspect)->Apply(FrameCounts)->Unit(benchmark::kMillisecond)->UseManualTime();

// The large clip of the scaling benchmarks: 50 frames in a smoke run.
std::size_t LargeClip() { return vistrelle::bench::Smoke() ? 50 : kMaxFrames; }

// Per-byte cost of the large clip over that of the small one, in one run.
void ReportScaling(benchmark::State& state, const vistrelle::bench::AlternatingTotals& t, double largeBytes,
                   double smallBytes, const char* what) {
  const double ratio = (t.subject / largeBytes) / (t.baseline / smallBytes);
  const std::string large = std::to_string(LargeClip());
  const std::string small = std::to_string(kSmallClip);
  state.counters["per_byte_ratio_" + large + "_vs_" + small] = ratio;
  state.counters["ns_per_byte_" + large] = NsPerByte(state, t.subject, static_cast<std::size_t>(largeBytes));
  state.counters["ns_per_byte_" + small] = NsPerByte(state, t.baseline, static_cast<std::size_t>(smallBytes));
  char label[120];
  std::snprintf(label, sizeof label, "%s: per-byte cost %zu frames / %zu frames = %.3f (flat: ~1)", what, LargeClip(),
                kSmallClip, ratio);
  state.SetLabel(label);
}

void BM_PackScaling(benchmark::State& state) {
  const vistrelle::bench::AlternatingTotals t = vistrelle::bench::TimeAlternately(
      state, [] { benchmark::DoNotOptimize(Pack(LargeClip()).package.size()); },
      [] { benchmark::DoNotOptimize(Pack(kSmallClip).package.size()); });
  ReportScaling(state, t, static_cast<double>(RgbaBytes(LargeClip())), static_cast<double>(RgbaBytes(kSmallClip)),
                "pack");
}
BENCHMARK(BM_PackScaling)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(vistrelle::bench::Runs(3));

void BM_InspectScaling(benchmark::State& state) {
  const std::vector<std::uint8_t>& large = PackageOf(LargeClip());
  const std::vector<std::uint8_t>& small = PackageOf(kSmallClip);
  const vistrelle::bench::AlternatingTotals t = vistrelle::bench::TimeAlternately(
      state, [&] { benchmark::DoNotOptimize(Inspect(large)); }, [&] { benchmark::DoNotOptimize(Inspect(small)); });
  ReportScaling(state, t, static_cast<double>(large.size()), static_cast<double>(small.size()), "inspect");
}
BENCHMARK(BM_InspectScaling)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply([](benchmark::internal::Benchmark* b) { vistrelle::bench::MinTimeOrOnce(b, 2.0); });

void BM_InspectFrameCountScaling(benchmark::State& state) {
  constexpr std::size_t kMany = vistrelle::kMaxClipFrames;
  constexpr std::size_t kFew = 1'000;
  const std::vector<std::uint8_t>& many = OnePixelPackage(kMany);
  const std::vector<std::uint8_t>& few = OnePixelPackage(kFew);
  const vistrelle::bench::AlternatingTotals t = vistrelle::bench::TimeAlternately(
      state, [&] { benchmark::DoNotOptimize(InspectAll(many)); }, [&] { benchmark::DoNotOptimize(InspectAll(few)); });
  const double ratio = (t.subject / kMany) / (t.baseline / kFew);
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["per_frame_ratio_cap_vs_1000"] = ratio;
  state.counters["us_per_frame_cap"] = 1e6 * t.subject / iterations / kMany;
  state.counters["us_per_frame_1000"] = 1e6 * t.baseline / iterations / kFew;
  char label[120];
  std::snprintf(label, sizeof label, "inspect, one-pixel frames: per-frame cost %zu / %zu = %.3f (linear: ~1)", kMany,
                kFew, ratio);
  state.SetLabel(label);
}
BENCHMARK(BM_InspectFrameCountScaling)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(vistrelle::bench::Runs(3));

// The parallel frame encode against one thread, both on 100 frames.
void BM_PackThreads(benchmark::State& state) {
  constexpr std::size_t kFrames = 100;
  const vistrelle::bench::AlternatingTotals t = vistrelle::bench::TimeAlternately(
      state, [] { benchmark::DoNotOptimize(Pack(kFrames, 0).package.size()); },
      [] { benchmark::DoNotOptimize(Pack(kFrames, 1).package.size()); });
  state.counters["speedup"] = t.baseline / t.subject;
  char label[100];
  std::snprintf(label, sizeof label, "100 frames: one thread / all cores = %.2f", t.baseline / t.subject);
  state.SetLabel(label);
}
BENCHMARK(BM_PackThreads)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(vistrelle::bench::Runs(3));

// Frame i of a clip of `side` x `side` frames: a default frame scaled up
// (nearest) and tinted as in AllFrames.
Image ScaledFrame(std::size_t i, std::uint32_t side) {
  const Image& base = AllFrames()[i % AllFrames().size()];
  Image f{side, side, std::vector<std::uint8_t>(std::size_t{side} * side * 4)};
  const auto tint = static_cast<std::uint8_t>(i / 10);
  for (std::uint32_t y = 0; y < side; ++y)
    for (std::uint32_t x = 0; x < side; ++x) {
      const std::size_t from =
          (std::size_t{y} * base.height / side * base.width + std::size_t{x} * base.width / side) * 4;
      std::uint8_t* px = &f.rgba[(std::size_t{y} * side + x) * 4];
      for (int c = 0; c < 4; ++c) px[c] = base.rgba[from + static_cast<std::size_t>(c)];
      if (px[3] != 0) px[1] = static_cast<std::uint8_t>(px[1] + tint);
    }
  return f;
}

// A folder of `n` PNG frames of `side` pixels; returns their bytes in all.
std::size_t WriteFrameFolder(const std::filesystem::path& folder, std::size_t n, std::uint32_t side) {
  std::filesystem::create_directories(folder);
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::vector<std::uint8_t> png =
        vistrelle::EncodeFrame(side == 300 ? AllFrames()[i % kMaxFrames] : ScaledFrame(i, side));
    vistrelle::test::WriteFileBytes(folder / (std::to_string(i + 1) + ".png"), png);
    bytes += png.size();
  }
  return bytes;
}

// Frame i of an art-like clip of `side` x `side` frames: a disc of shaded
// colour with grain (as painted or rendered art has, which deflate can do
// little with), moving a pixel per frame over a transparent background. Its
// PNG is about 40% of its RGBA bytes.
Image ArtFrame(std::size_t i, std::uint32_t side) {
  Image f{side, side, std::vector<std::uint8_t>(std::size_t{side} * side * 4)};
  std::uint32_t h = static_cast<std::uint32_t>(i) * 2654435761u;
  const auto c = static_cast<std::int64_t>(side / 2);
  const std::int64_t r = static_cast<std::int64_t>(side) * 2 / 5;
  for (std::uint32_t y = 0; y < side; ++y)
    for (std::uint32_t x = 0; x < side; ++x) {
      h = h * 1103515245u + 12345u;
      const auto grain = static_cast<std::uint32_t>((h >> 24) % 8);
      const std::int64_t dx = x - c - static_cast<std::int64_t>(i % side);
      const std::int64_t dy = y - c;
      std::uint8_t* px = &f.rgba[(std::size_t{y} * side + x) * 4];
      if (dx * dx + dy * dy >= r * r) continue;
      px[0] = static_cast<std::uint8_t>(x + 3 * i + grain);
      px[1] = static_cast<std::uint8_t>(2 * y + grain);
      px[2] = static_cast<std::uint8_t>((x + y) / 2 + grain);
      px[3] = 255;
    }
  return f;
}

// A folder of `n` art-like PNG frames; returns their bytes in all.
std::size_t WriteArtFolder(const std::filesystem::path& folder, std::size_t n, std::uint32_t side) {
  std::filesystem::create_directories(folder);
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::vector<std::uint8_t> png = vistrelle::EncodeFrame(ArtFrame(i, side));
    vistrelle::test::WriteFileBytes(folder / (std::to_string(i + 1) + ".png"), png);
    bytes += png.size();
  }
  return bytes;
}

// Runs the tool through peak_rss and returns its peak resident set in bytes,
// 0 on failure.
std::size_t PeakRssOf(const std::vector<std::string>& args) {
  std::vector<std::string> command{VISTRELLE_PEAK_RSS};
  command.insert(command.end(), args.begin(), args.end());
  const vistrelle::test::CommandResult r = vistrelle::test::RunCommand(command);
  return r.exitCode == 0 ? static_cast<std::size_t>(std::stoull(r.out)) : 0;
}

void BM_PackPeakRss(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto side = static_cast<std::uint32_t>(state.range(1));
  const std::filesystem::path dir = vistrelle::test::TempDir("pack-rss");
  const std::size_t input = WriteFrameFolder(dir / "frames", n, side);
  std::size_t peak = 0;
  const double seconds = Timed(state, [&] {
    peak = std::max(peak, PeakRssOf({vistrelle::test::ToolPath().string(), "pack", (dir / "frames").string(), "--name",
                                     "bench", "-o", (dir / "out.pkg").string(), "--force", "-q"}));
  });
  std::filesystem::remove_all(dir);
  if (peak == 0) {
    state.SkipWithError("vistrelle pack failed");
    return;
  }
  const double bound = 3.0 * static_cast<double>(input) + 128.0 * 1024 * 1024;
  state.counters["png_input_bytes"] = static_cast<double>(input);
  state.counters["peak_rss_bytes"] = static_cast<double>(peak);
  state.counters["rss_per_input_byte"] = static_cast<double>(peak) / static_cast<double>(input);
  state.counters["bound_ratio"] = static_cast<double>(peak) / bound;
  state.counters["ns_per_input_byte"] = NsPerByte(state, seconds, input);
}
BENCHMARK(BM_PackPeakRss)
    ->ArgNames({"frames", "side"})
    ->Apply([](benchmark::internal::Benchmark* b) {
      b->Args({10, 300});
      if (vistrelle::bench::Smoke()) return;
      b->Args({500, 300});
      b->Args({100, 1024});
    })
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(vistrelle::bench::Runs(1));

// A GIF of `n` one-pixel frames, each of its own colour (a two-entry local
// palette per frame), 5 cs apart.
std::vector<std::uint8_t> TinyFramesGif(std::size_t n) {
  std::vector<std::uint8_t> b = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0};
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t frame[] = {0x21,
                                  0xF9,
                                  4,
                                  0,
                                  5,
                                  0,
                                  0,
                                  0,  // control: delay 5 cs
                                  0x2C,
                                  0,
                                  0,
                                  0,
                                  0,
                                  1,
                                  0,
                                  1,
                                  0,
                                  0x80,  // 1 x 1 at 0,0, local palette
                                  static_cast<std::uint8_t>(i),
                                  static_cast<std::uint8_t>(i >> 8),
                                  7,
                                  0,
                                  0,
                                  0,  // its two colours
                                  2,
                                  2,
                                  0x44,
                                  0x01,
                                  0};  // clear, 0, end
    b.insert(b.end(), std::begin(frame), std::end(frame));
  }
  b.push_back(0x3B);
  return b;
}

// `vistrelle pack` of a GIF of 65,536 distinct one-pixel frames (the frame
// cap) against one of 61,440, both past the point where the stream (about
// 257 bytes a frame) outgrows the encoder's window (about 15 MB) and the
// encoder's memory stops growing. The difference in peak resident set per
// frame is what a tiny frame costs (bytes_per_frame); held_over_stream sets
// it against the stream's own bytes per frame, which the encoder reads and
// so are held at the peak (1 is that floor). The smoke run's small clips are
// well inside the window: its figures say nothing.
void BM_PackTinyFramesPeakRss(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto base = static_cast<std::size_t>(state.range(1));
  const std::filesystem::path dir = vistrelle::test::TempDir("pack-tiny");
  vistrelle::test::WriteFileBytes(dir / "n.gif", TinyFramesGif(n));
  vistrelle::test::WriteFileBytes(dir / "base.gif", TinyFramesGif(base));
  const auto pack = [&](const char* gif) {
    return PeakRssOf({vistrelle::test::ToolPath().string(), "pack", (dir / gif).string(), "--name", "bench", "-o",
                      (dir / "out.pkg").string(), "--stream", (dir / gif).replace_extension("stream").string(),
                      "--force", "-q"});
  };
  std::size_t peakBase = pack("base.gif");
  std::size_t peak = 0;
  const vistrelle::bench::AlternatingTotals t = vistrelle::bench::TimeAlternately(
      state, [&] { peak = peak == 0 ? pack("n.gif") : std::min(peak, pack("n.gif")); },
      [&] { peakBase = std::min(peakBase, pack("base.gif")); });
  std::error_code ec;
  const std::uintmax_t streamBytes = std::filesystem::file_size(dir / "n.stream", ec);
  std::filesystem::remove_all(dir);
  if (peak == 0 || peakBase == 0 || ec) {
    state.SkipWithError("vistrelle pack failed");
    return;
  }
  const double perFrame = (static_cast<double>(peak) - static_cast<double>(peakBase)) / static_cast<double>(n - base);
  state.counters["peak_rss_bytes"] = static_cast<double>(peak);
  state.counters["bytes_per_frame"] = perFrame;
  state.counters["stream_bytes_per_frame"] = static_cast<double>(streamBytes) / static_cast<double>(n);
  state.counters["held_over_stream"] = perFrame * static_cast<double>(n) / static_cast<double>(streamBytes);
  state.counters["time_ratio"] = t.ratio();
}
BENCHMARK(BM_PackTinyFramesPeakRss)
    ->ArgNames({"frames", "base"})
    ->Apply([](benchmark::internal::Benchmark* b) {
      if (vistrelle::bench::Smoke())
        b->Args({2048, 1024});
      else
        b->Args({65536, 61440});
    })
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(vistrelle::bench::Runs(3));

// Larger runs (500 frames of 512 x 512) only when VISTRELLE_BENCH_LARGE is
// set: each takes minutes on a small machine, too long for the smoke run.
bool LargeRuns() { return std::getenv("VISTRELLE_BENCH_LARGE") != nullptr; }

// `vistrelle pack` of `frames` art-like frames of 512 x 512 pixels (a folder
// of PNGs, all cores) side by side with `xz --format=lzma -6` of the same
// stream, both as child processes, alternately. Counters: the wall-time ratio
// pack / xz (goal: at most 0.25), the package's size over xz's, pack's peak
// resident set against its bound of 3 x the PNG input + 128 MiB, and pack's
// cost per PNG input byte (to set 500 frames against 100).
void BM_PackVsXz(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::filesystem::path dir = vistrelle::test::TempDir("pack-xz");
  const std::size_t input = WriteArtFolder(dir / "frames", n, 512);
  const std::vector<std::string> pack = {
      vistrelle::test::ToolPath().string(), "pack",     (dir / "frames").string(),     "--name",  "bench", "-o",
      (dir / "out.pkg").string(),           "--stream", (dir / "stream.bin").string(), "--force", "-q"};
  std::size_t peak = PeakRssOf(pack);
  if (peak == 0) {
    state.SkipWithError("vistrelle pack failed");
    std::filesystem::remove_all(dir);
    return;
  }
  const std::vector<std::string> xz = {"/usr/bin/xz", "--format=lzma", "-6", "-c", (dir / "stream.bin").string()};
  std::size_t xzBytes = 0;
  bool xzFailed = false;
  const vistrelle::bench::AlternatingTotals t = vistrelle::bench::TimeAlternately(
      state, [&] { peak = std::max(peak, PeakRssOf(pack)); },
      [&] {
        const vistrelle::test::CommandResult r = vistrelle::test::RunCommand(xz);
        xzFailed = xzFailed || r.exitCode != 0;
        xzBytes = r.out.size();
      });
  const std::size_t packageBytes = std::filesystem::file_size(dir / "out.pkg");
  std::error_code ec;
  const std::uintmax_t streamBytes = std::filesystem::file_size(dir / "stream.bin", ec);
  std::filesystem::remove_all(dir);
  if (xzFailed) {
    state.SkipWithError("xz failed");
    return;
  }
  const double bound = 3.0 * static_cast<double>(input) + 128.0 * 1024 * 1024;
  state.counters["pack_over_xz6_time"] = t.ratio();
  state.counters["pack_over_xz6_size"] = static_cast<double>(packageBytes) / static_cast<double>(xzBytes);
  state.counters["package_bytes"] = static_cast<double>(packageBytes);
  state.counters["xz6_bytes"] = static_cast<double>(xzBytes);
  state.counters["stream_bytes"] = static_cast<double>(streamBytes);
  state.counters["png_input_bytes"] = static_cast<double>(input);
  state.counters["peak_rss_bytes"] = static_cast<double>(peak);
  state.counters["rss_bound_ratio"] = static_cast<double>(peak) / bound;
  state.counters["pack_ns_per_input_byte"] = NsPerByte(state, t.subject, input);
  char label[160];
  std::snprintf(label, sizeof label, "%zu frames: pack / xz -6 = %.3f in time (goal <= 0.25), %.5f in size (<= 1.001)",
                n, t.ratio(), static_cast<double>(packageBytes) / static_cast<double>(xzBytes));
  state.SetLabel(label);
}
BENCHMARK(BM_PackVsXz)
    ->ArgName("frames")
    ->Apply([](benchmark::internal::Benchmark* b) {
      b->Arg(vistrelle::bench::Smoke() ? 20 : 100);
      if (LargeRuns()) b->Arg(500);
    })
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(vistrelle::bench::Runs(LargeRuns() ? 2 : 1));

// `vistrelle build` of the default clip against `vistrelle pack` of it: both
// pack the frames (on one thread, so that the ratio measures the work rather
// than how busy the machine's other cores are) and write the resource
// section; build also stamps it into the Linux template. Timed alternately;
// the stamp alone is timed inside build's runs as well, as its share of pack.
void BM_BuildVsPack(benchmark::State& state) {
  const std::optional<std::filesystem::path> templatePath =
      vistrelle::FindModuleTemplate(vistrelle::ModulePlatform::Linux);
  if (!templatePath) {
    state.SkipWithError("no Linux module template in this build");
    return;
  }
  const std::vector<std::uint8_t> templ = vistrelle::test::ReadFileBytes(*templatePath);
  const std::vector<std::uint8_t> settingsJson =
      vistrelle::test::ReadFileBytes(vistrelle::test::ClipDir() / "clip.json");
  const vistrelle::ClipSettings settings =
      vistrelle::ParseClipSettings({reinterpret_cast<const char*>(settingsJson.data()), settingsJson.size()});
  const std::span<const Image> frames = FirstFrames(kSmallClip);
  auto section = [&] {
    const vistrelle::PackedClip packed = vistrelle::PackClip(settings, frames, 1);
    return vistrelle::ClipResourceSection(settings.name, packed.package);
  };
  vistrelle::ModuleIdentityStamp identity;
  identity.name = settings.name;
  double stampSeconds = 0;
  const vistrelle::bench::AlternatingTotals t = vistrelle::bench::TimeAlternately(
      state,
      [&] {
        const std::vector<std::uint8_t> s = section();
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(vistrelle::StampModule(templ, identity, s).size());
        stampSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      },
      [&] { benchmark::DoNotOptimize(section().size()); });
  state.counters["build_over_pack"] = t.ratio();
  state.counters["stamp_share_of_pack"] = stampSeconds / t.baseline;
  state.counters["stamp_us"] = 1e6 * stampSeconds / static_cast<double>(state.iterations());
  char label[120];
  std::snprintf(label, sizeof label, "default clip: build / pack = %.4f (target <= 1.05); the stamp is %.4f of pack",
                t.ratio(), stampSeconds / t.baseline);
  state.SetLabel(label);
}
BENCHMARK(BM_BuildVsPack)->UseManualTime()->Unit(benchmark::kMillisecond)->Apply([](benchmark::internal::Benchmark* b) {
  vistrelle::bench::MinTimeOrOnce(b, 3.0);
});

}  // namespace
