// What pack's animation import costs over decoding the frames alone, on the
// ten default frames (300 x 300), each pair timed alternately in one run:
// - APNG: ImportApng (chunk walk and CRCs, each frame rebuilt as a PNG and
//   decoded, composed on the canvas) against DecodeBitmap of the ten frame
//   PNGs, all kept as the import keeps its frames.
// - WebP: ImportWebP (the demuxer's size check, the animation decoder, a copy
//   of each canvas) against libwebp's animation decoder alone.
// - Sprite sheets and WebP: the cost per frame at many frames against the
//   same number of frames in smaller imports, which stays near 1 while the
//   import is linear in its frames.
// Counter ratio = import / baseline.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "alternating.hpp"
#include "smoke.hpp"
#include "png_chunk_writer.hpp"
#include "test_support.hpp"
#include "format/png/png_writer.hpp"
#include "authoring/import/animation_import.hpp"
#include "format/png/png.hpp"
#include "authoring/import/sprite_sheet_import.hpp"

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
BENCHMARK(BM_ImportApng)->UseManualTime()->Unit(benchmark::kMillisecond)->Apply([](benchmark::internal::Benchmark* b) {
  vistrelle::bench::MinTimeOrOnce(b, 1.0);
});

// A keyed sheet (json-hash) at the frame cap against 16 sheets of 1/16 the
// frames: an ordered JSON object, which looks each name up among the earlier
// ones, made this ratio about 13 (9.8 s for the large sheet).
void BM_ImportSpriteSheetFrameCount(benchmark::State& state) {
  const std::string small = vistrelle::test::TinySpriteSheet(4096, true);
  const std::string large = vistrelle::test::TinySpriteSheet(65536, true);
  const vistrelle::Image sheet{1, 1, Bytes(4, 255)};
  if (vistrelle::ImportSpriteSheet(large, sheet, std::nullopt).frames.size() != 65536) {
    state.SkipWithError("the sheet does not import");
    return;
  }
  const auto t = vistrelle::bench::TimeAlternately(
      state, [&] { benchmark::DoNotOptimize(vistrelle::ImportSpriteSheet(large, sheet, std::nullopt).frames.data()); },
      [&] {
        for (int i = 0; i < 16; ++i)
          benchmark::DoNotOptimize(vistrelle::ImportSpriteSheet(small, sheet, std::nullopt).frames.data());
      });
  state.counters["ratio"] = t.ratio();
  char label[120];
  std::snprintf(label, sizeof label, "%.2fx 16 imports of 4,096 frames; 65,536 keyed frames of 1 x 1", t.ratio());
  state.SetLabel(label);
}
BENCHMARK(BM_ImportSpriteSheetFrameCount)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply([](benchmark::internal::Benchmark* b) { vistrelle::bench::MinTimeOrOnce(b, 1.0); });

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
BENCHMARK(BM_ImportWebP)->UseManualTime()->Unit(benchmark::kMillisecond)->Apply([](benchmark::internal::Benchmark* b) {
  vistrelle::bench::MinTimeOrOnce(b, 1.0);
});

// `frames` 1 x 1 frames around one lossless bitstream, assembled by hand.
Bytes TinyFramesWebP(std::uint32_t frames) {
  const std::uint8_t pixel[4] = {255, 0, 0, 255};
  std::uint8_t* encoded = nullptr;
  const std::size_t size = WebPEncodeLosslessRGBA(pixel, 1, 1, 4, &encoded);
  const Bytes still(encoded, encoded + size);
  WebPFree(encoded);
  auto le32 = [](Bytes& b, std::size_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  auto chunk = [&](Bytes& out, const char* tag, const Bytes& data) {
    out.insert(out.end(), tag, tag + 4);
    le32(out, data.size());
    out.insert(out.end(), data.begin(), data.end());
    if (data.size() % 2 == 1) out.push_back(0);
  };
  const Bytes bitstream(still.begin() + 12, still.end());  // the VP8L chunk
  Bytes anmf(16, 0);
  anmf[12] = 10;  // 10 ms
  anmf.insert(anmf.end(), bitstream.begin(), bitstream.end());
  Bytes body;
  Bytes vp8x(10, 0);
  vp8x[0] = 0x12;  // animation and alpha
  chunk(body, "VP8X", vp8x);
  chunk(body, "ANIM", Bytes(6, 0));
  for (std::uint32_t i = 0; i < frames; ++i) chunk(body, "ANMF", anmf);
  Bytes out = {'R', 'I', 'F', 'F'};
  le32(out, body.size() + 4);
  out.insert(out.end(), {'W', 'E', 'B', 'P'});
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Frames are walked once: twice the frames cost twice the time (the ratio
// stays near 1 against two imports of half as many), where walking the
// demuxer's list for each frame would double the ratio.
void BM_ImportWebPFrameCount(benchmark::State& state) {
  const Bytes half = TinyFramesWebP(8000);
  const Bytes whole = TinyFramesWebP(16000);
  if (vistrelle::ImportWebP(whole).frames.size() != 16000) {
    state.SkipWithError("the WebP does not import");
    return;
  }
  const auto t = vistrelle::bench::TimeAlternately(
      state, [&] { benchmark::DoNotOptimize(vistrelle::ImportWebP(whole).frames.data()); },
      [&] {
        for (int i = 0; i < 2; ++i) benchmark::DoNotOptimize(vistrelle::ImportWebP(half).frames.data());
      });
  state.counters["ratio"] = t.ratio();
  char label[120];
  std::snprintf(label, sizeof label, "%.2fx two imports of half the frames; 16,000 frames of 1 x 1", t.ratio());
  state.SetLabel(label);
}
BENCHMARK(BM_ImportWebPFrameCount)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply([](benchmark::internal::Benchmark* b) { vistrelle::bench::MinTimeOrOnce(b, 1.0); });
#endif

}  // namespace
