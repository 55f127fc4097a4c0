// What pack's animation import costs over decoding the frames alone, on the
// ten default frames (300 x 300), each pair timed alternately in one run:
// - APNG: ImportApng (chunk walk and CRCs, each frame rebuilt as a PNG and
//   decoded, composed on the canvas) against DecodeBitmap of the ten frame
//   PNGs, all kept as the import keeps its frames.
// - WebP: ImportWebP (the demuxer's size check, the animation decoder, a copy
//   of each canvas) against libwebp's animation decoder alone.
// Counter ratio = import / baseline.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "alternating.hpp"
#include "png_chunk_writer.hpp"
#include "test_support.hpp"
#include "vistrelle/frame_encoder.hpp"
#include "vistrelle/imported_clip.hpp"
#include "vistrelle/png.hpp"

#if VISTRELLE_HAVE_WEBP
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>
#endif

namespace {

using Bytes = std::vector<std::uint8_t>;

std::vector<Bytes> Frames() {
  std::vector<Bytes> out;
  for (int n = 1; n <= 10; ++n)
    out.push_back(vistrelle::test::ReadFileBytes(vistrelle::test::ClipDir() / "frames" / (std::to_string(n) + ".png")));
  return out;
}

std::uint32_t Be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
}
void PutBe32(Bytes& b, std::uint32_t v) { vistrelle::test::PutBigEndian32(b, v); }
void Chunk(Bytes& out, const char* type, const Bytes& data) { vistrelle::test::AppendPngChunk(out, type, data); }

// The frames' own IHDR and image data as one APNG: frame 1 in IDAT, the
// others in fdAT, 80 ms each, blend source.
Bytes Apng(const std::vector<Bytes>& frames) {
  Bytes out(frames[0].begin(), frames[0].begin() + 8);
  Chunk(out, "IHDR", Bytes(frames[0].begin() + 16, frames[0].begin() + 29));
  Bytes actl;
  PutBe32(actl, static_cast<std::uint32_t>(frames.size()));
  PutBe32(actl, 0);
  Chunk(out, "acTL", actl);
  std::uint32_t sequence = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    Bytes fctl;
    for (std::uint32_t v : {sequence++, 300u, 300u, 0u, 0u}) PutBe32(fctl, v);
    fctl.insert(fctl.end(), {0, 80, 3, 232, 0, 0});  // 80/1000 s
    Chunk(out, "fcTL", fctl);
    for (std::size_t at = 8; at < frames[i].size();) {
      const std::uint32_t length = Be32(frames[i].data() + at);
      if (std::equal(frames[i].begin() + static_cast<std::ptrdiff_t>(at) + 4,
                     frames[i].begin() + static_cast<std::ptrdiff_t>(at) + 8, "IDAT")) {
        const auto data = frames[i].begin() + static_cast<std::ptrdiff_t>(at) + 8;
        if (i == 0) {
          Chunk(out, "IDAT", Bytes(data, data + length));
        } else {
          Bytes fdat;
          PutBe32(fdat, sequence++);
          fdat.insert(fdat.end(), data, data + length);
          Chunk(out, "fdAT", fdat);
        }
      }
      at += std::size_t{length} + 12;
    }
  }
  Chunk(out, "IEND", {});
  return out;
}

void Report(benchmark::State& state, const vistrelle::bench::AlternatingTotals& t, const char* what) {
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["ratio"] = t.ratio();
  state.counters["import_ms"] = 1e3 * t.subject / iterations;
  state.counters["baseline_ms"] = 1e3 * t.baseline / iterations;
  char label[160];
  std::snprintf(label, sizeof label, "%.2fx %s; ten 300 x 300 frames", t.ratio(), what);
  state.SetLabel(label);
}

void BM_ImportApng(benchmark::State& state) {
  const std::vector<Bytes> frames = Frames();
  const Bytes apng = Apng(frames);
  if (vistrelle::ImportApng(apng).frames.size() != frames.size()) {
    state.SkipWithError("the APNG does not import");
    return;
  }
  const auto t = vistrelle::bench::TimeAlternately(
      state, [&] { benchmark::DoNotOptimize(vistrelle::ImportApng(apng).frames.data()); },
      [&] {
        // Kept, as the import keeps its frames.
        std::vector<vistrelle::Image> decoded;
        for (const Bytes& png : frames) decoded.push_back(vistrelle::DecodeBitmap(png));
        benchmark::DoNotOptimize(decoded.data());
      });
  Report(state, t, "decoding the frame PNGs alone");
}
BENCHMARK(BM_ImportApng)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

#if VISTRELLE_HAVE_WEBP
Bytes AnimatedWebP(const std::vector<Bytes>& frames) {
  WebPAnimEncoderOptions options;
  WebPAnimEncoderOptionsInit(&options);
  options.allow_mixed = 0;
  WebPAnimEncoder* encoder = WebPAnimEncoderNew(300, 300, &options);
  WebPConfig config;
  WebPConfigInit(&config);
  config.lossless = 1;
  config.method = 0;
  int timestamp = 0;
  for (const Bytes& png : frames) {
    vistrelle::Image image = vistrelle::DecodeBitmap(png);
    WebPPicture picture;
    WebPPictureInit(&picture);
    picture.use_argb = 1;
    picture.width = 300;
    picture.height = 300;
    WebPPictureImportRGBA(&picture, image.rgba.data(), 300 * 4);
    WebPAnimEncoderAdd(encoder, &picture, timestamp, &config);
    WebPPictureFree(&picture);
    timestamp += 80;
  }
  WebPAnimEncoderAdd(encoder, nullptr, timestamp, &config);
  WebPData data;
  WebPDataInit(&data);
  WebPAnimEncoderAssemble(encoder, &data);
  Bytes out(data.bytes, data.bytes + data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(encoder);
  return out;
}

void BM_ImportWebP(benchmark::State& state) {
  const Bytes webp = AnimatedWebP(Frames());
  const std::size_t count = vistrelle::ImportWebP(webp).frames.size();
  if (count < 9) {
    state.SkipWithError("the WebP does not import");
    return;
  }
  const auto t = vistrelle::bench::TimeAlternately(
      state, [&] { benchmark::DoNotOptimize(vistrelle::ImportWebP(webp).frames.data()); },
      [&] {
        WebPData data{webp.data(), webp.size()};
        WebPAnimDecoderOptions options;
        WebPAnimDecoderOptionsInit(&options);
        options.color_mode = MODE_RGBA;
        options.use_threads = 0;
        WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
        while (WebPAnimDecoderHasMoreFrames(decoder)) {
          std::uint8_t* rgba = nullptr;
          int end = 0;
          WebPAnimDecoderGetNext(decoder, &rgba, &end);
          benchmark::DoNotOptimize(rgba);
        }
        WebPAnimDecoderDelete(decoder);
      });
  Report(state, t, "libwebp's animation decoder alone");
}
BENCHMARK(BM_ImportWebP)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
#endif

}  // namespace
