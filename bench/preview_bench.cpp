// The animated WebP of a long clip: 20,000 frames against 2,000, timed
// alternately, as the cost per frame. Each frame is appended to the file as
// it comes, so the ratio should stay near 1 (a muxer that walks its frame list
// on every push makes it grow with the frame count).
//
// The whole command on a long clip: see BM_PreviewVsBaseline.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "alternating.hpp"
#include "smoke.hpp"
#include "render/webp_animation.hpp"
#include "test_support.hpp"
#include "authoring/pack/pack_clip.hpp"
#include "format/png/png.hpp"

namespace {

void Animate(std::size_t frames) {
  vistrelle::Image frame{2, 2, std::vector<std::uint8_t>(16, 0x80)};
  vistrelle::cli::WebPAnimation animation(2, 2);
  for (std::size_t i = 0; i < frames; ++i) {
    frame.rgba[0] = static_cast<std::uint8_t>(i);
    animation.Add(frame, 40);
  }
  const std::vector<std::uint8_t> file = animation.Finish();
  benchmark::DoNotOptimize(file.data());
}

void BM_WebPAnimationPerFrame(benchmark::State& state) {
  constexpr std::size_t kShort = 2'000;
  constexpr std::size_t kLong = 20'000;
  const vistrelle::bench::AlternatingTotals t = vistrelle::bench::TimeAlternately(
      state, [] { Animate(kLong); }, [] { Animate(kShort); });
  const double perFrame = t.ratio() * static_cast<double>(kShort) / static_cast<double>(kLong);
  state.counters["per_frame_ratio"] = perFrame;
  char label[120];
  std::snprintf(label, sizeof label, "cost per frame at %zu frames / at %zu: %.3f (target near 1)", kLong, kShort,
                perFrame);
  state.SetLabel(label);
}
BENCHMARK(BM_WebPAnimationPerFrame)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(vistrelle::bench::Runs(2));

// `vistrelle preview` of a long clip (500 frames; 2,000 with
// VISTRELLE_BENCH_LARGE set) of the default clip's frames at half their
// size, tinted so that no two are alike, run as a child as a user runs it, timed alternately against
// a baseline: the same tool on one thread (--threads 1), or the tool named by
// VISTRELLE_PREVIEW_BASELINE (an earlier build, run without --threads).
// Counter preview_ratio: the default (one thread per idle core) against it.
const std::filesystem::path& LongClip() {
  static const std::filesystem::path path = [] {
    const std::size_t frames = std::getenv("VISTRELLE_BENCH_LARGE") != nullptr ? 2'000 : 500;
    std::vector<vistrelle::Image> base;
    for (std::size_t n = 1; n <= 10; ++n) {
      const vistrelle::Image full =
          vistrelle::DecodeBitmap(vistrelle::test::ReadFileBytes(vistrelle::test::ClipDir() / "frames" /
                                                                 (std::to_string(n) + ".png")));
      // Every other pixel: at half the size, 2,000 frames' contact sheet is within one image's limit.
      vistrelle::Image half{full.width / 2, full.height / 2, {}};
      half.rgba.resize(std::size_t{half.width} * half.height * 4);
      for (std::uint32_t y = 0; y < half.height; ++y)
        for (std::uint32_t x = 0; x < half.width; ++x)
          std::memcpy(&half.rgba[(std::size_t{y} * half.width + x) * 4],
                      &full.rgba[(std::size_t{y} * 2 * full.width + std::size_t{x} * 2) * 4], 4);
      base.push_back(std::move(half));
    }
    std::vector<vistrelle::Image> all;
    all.reserve(frames);
    for (std::size_t i = 0; i < frames; ++i) {
      vistrelle::Image f = base[i % base.size()];
      const auto tint = static_cast<std::uint8_t>(i / base.size());
      for (std::size_t p = 0; p < f.rgba.size(); p += 4)
        if (f.rgba[p + 3] != 0) f.rgba[p + 1] = static_cast<std::uint8_t>(f.rgba[p + 1] + tint);
      all.push_back(std::move(f));
    }
    vistrelle::ClipSettings settings;
    settings.name = "bench";
    const std::filesystem::path file = vistrelle::test::TempDir("preview-bench") / "long.lzma";
    vistrelle::test::WriteFileBytes(file, vistrelle::PackClip(settings, all, 0).package);
    return file;
  }();
  return path;
}

void BM_PreviewVsBaseline(benchmark::State& state) {
  const std::filesystem::path& clip = LongClip();
  const std::filesystem::path out = clip.parent_path() / "out";
  const char* earlier = std::getenv("VISTRELLE_PREVIEW_BASELINE");
  std::vector<std::string> subject = {
      vistrelle::test::ToolPath().string(), "preview", clip.string(), "-o", out.string(), "--force", "--quiet"};
  std::vector<std::string> baseline = subject;
  if (earlier != nullptr)
    baseline[0] = earlier;
  else
    baseline.insert(baseline.end(), {"--threads", "1"});
  bool failed = false;
  const auto run = [&](const std::vector<std::string>& args) {
    const vistrelle::test::CommandResult r = vistrelle::test::RunCommand(args);
    if (r.exitCode != 0) {
      std::fprintf(stderr, "%s", r.err.c_str());
      failed = true;
    }
  };
  const vistrelle::bench::AlternatingTotals t = vistrelle::bench::TimeAlternately(
      state, [&] { run(subject); }, [&] { run(baseline); });
  if (failed) state.SkipWithError("preview failed");
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["preview_ratio"] = t.ratio();
  state.counters["preview_s"] = t.subject / iterations;
  state.counters["baseline_s"] = t.baseline / iterations;
}
BENCHMARK(BM_PreviewVsBaseline)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(vistrelle::bench::Runs(2));

}  // namespace
