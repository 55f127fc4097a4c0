// The WebP importer walks an animation's frames itself (libwebp's animation
// decoder is quadratic in frames) and must give exactly what that decoder
// gives: the same frames, pixel for pixel, and the same delays.
#include <gtest/gtest.h>

#if VISTRELLE_HAVE_WEBP

#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <random>
#include <vector>

#include "authoring/import/animation_import.hpp"

namespace vistrelle::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kW = 48, kH = 40;

struct Piece {
  int x, y, w, h;  // x and y even, as the format stores them
  WebPMuxAnimDispose dispose;
  WebPMuxAnimBlend blend;
  bool opaque;
};

// Frames placed by hand with every dispose and blend choice, over and beside
// each other, half-transparent pixels (some with colour under alpha 0) among
// them, lossless or lossy with an alpha plane.
Bytes Animation(const std::vector<Piece>& pieces, bool lossless) {
  WebPMux* mux = WebPMuxNew();
  std::mt19937 random(lossless ? 3 : 4);
  for (const Piece& piece : pieces) {
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(piece.w * piece.h * 4));
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
      rgba[i] = static_cast<std::uint8_t>(random());
      rgba[i + 1] = static_cast<std::uint8_t>(i * 3);
      rgba[i + 2] = static_cast<std::uint8_t>(piece.x * 5);
      const unsigned choice = random() % 4;
      rgba[i + 3] = piece.opaque ? 255 : choice == 0 ? 0 : choice == 1 ? 255 : static_cast<std::uint8_t>(random());
    }
    WebPConfig config;
    WebPConfigInit(&config);
    config.lossless = lossless;
    config.exact = 1;  // keep the colour under alpha 0
    WebPPicture picture;
    WebPPictureInit(&picture);
    picture.width = piece.w;
    picture.height = piece.h;
    picture.use_argb = 1;
    WebPPictureImportRGBA(&picture, rgba.data(), piece.w * 4);
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    WebPEncode(&config, &picture);
    WebPPictureFree(&picture);
    WebPMuxFrameInfo frame{};
    frame.bitstream = {writer.mem, writer.size};
    frame.x_offset = piece.x;
    frame.y_offset = piece.y;
    frame.duration = 30 + piece.x;
    frame.id = WEBP_CHUNK_ANMF;
    frame.dispose_method = piece.dispose;
    frame.blend_method = piece.blend;
    WebPMuxPushFrame(mux, &frame, 1);
    WebPMemoryWriterClear(&writer);
  }
  WebPMuxAnimParams params{0x80FF0000u, 0};
  WebPMuxSetAnimationParams(mux, &params);
  WebPMuxSetCanvasSize(mux, kW, kH);
  WebPData data;
  WebPDataInit(&data);
  WebPMuxAssemble(mux, &data);
  Bytes out(data.bytes, data.bytes + data.size);
  WebPDataClear(&data);
  WebPMuxDelete(mux);
  return out;
}

TEST(WebPImport, FramesMatchLibwebpsAnimationDecoder) {
  constexpr auto kNone = WEBP_MUX_DISPOSE_NONE;
  constexpr auto kClear = WEBP_MUX_DISPOSE_BACKGROUND;
  constexpr auto kBlend = WEBP_MUX_BLEND;
  constexpr auto kReplace = WEBP_MUX_NO_BLEND;
  const std::vector<Piece> pieces = {
      {0, 0, kW, kH, kNone, kBlend, false},  // the first: never blended
      {4, 6, 20, 10, kNone, kBlend, false},  // over the first
      {10, 8, 20, 12, kClear, kReplace, false},
      {2, 4, 40, 20, kNone, kBlend, false},    // beside and over a cleared rectangle
      {0, 0, kW, kH, kClear, kBlend, true},    // full and opaque: a key frame
      {8, 8, 10, 10, kClear, kBlend, false},   // after a cleared full frame: a key frame
      {12, 10, 16, 16, kNone, kBlend, false},  // after a cleared key frame: a key frame
      {6, 2, 30, 30, kClear, kBlend, false},
      {20, 20, 28, 20, kNone, kBlend, false},  // partly over a cleared rectangle
      {0, 0, kW, kH, kNone, kReplace, false},  // full, replacing: a key frame
      {14, 14, 8, 8, kNone, kBlend, false},
  };
  for (const bool lossless : {true, false}) {
    SCOPED_TRACE(testing::Message() << "lossless " << lossless);
    const Bytes webp = Animation(pieces, lossless);

    const ImportedClip clip = ImportWebP(webp);
    WebPData data{webp.data(), webp.size()};
    WebPAnimDecoderOptions options;
    WebPAnimDecoderOptionsInit(&options);
    options.color_mode = MODE_RGBA;
    WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
    ASSERT_NE(decoder, nullptr);
    std::size_t i = 0;
    int previous = 0;
    while (WebPAnimDecoderHasMoreFrames(decoder)) {
      std::uint8_t* rgba = nullptr;
      int end = 0;
      ASSERT_TRUE(WebPAnimDecoderGetNext(decoder, &rgba, &end));
      ASSERT_LT(i, clip.frames.size());
      EXPECT_EQ(clip.frames[i].rgba, std::vector<std::uint8_t>(rgba, rgba + kW * kH * 4)) << "frame " << i + 1;
      EXPECT_EQ(clip.delays[i], end - previous);
      previous = end;
      ++i;
    }
    WebPAnimDecoderDelete(decoder);
    EXPECT_EQ(i, pieces.size());
    EXPECT_EQ(clip.frames.size(), pieces.size());
  }
}

}  // namespace
}  // namespace vistrelle::test

#endif
