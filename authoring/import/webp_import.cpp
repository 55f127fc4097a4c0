// Animated (or still) WebP. libwebp's demuxer checks the whole file; a still
// image goes through its animation decoder. An animation's frames are
// walked here instead, in one pass over the ANMF chunks, and each is decoded
// by libwebp and composed as its animation decoder does, step for step: that
// decoder finds frame n by walking the demuxer's list from the first frame,
// so N frames cost N^2 / 2 steps (100,000 tiny frames took 26 s).
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "authoring/import/canvas_compose.hpp"
#include "common/error.hpp"
#include "authoring/import/animation_import.hpp"

#if VISTRELLE_HAVE_WEBP_DEMUX
#include <webp/decode.h>
#include <webp/demux.h>
#endif

namespace vistrelle {

namespace {

[[noreturn]] void Fail(const std::string& what) { throw Error(Layer::Clip, "WebP: " + what); }

}  // namespace

#if VISTRELLE_HAVE_WEBP_DEMUX

namespace {

std::uint32_t Le24(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
}
std::uint32_t Le32(const std::uint8_t* p) { return Le24(p) | std::uint32_t{p[3]} << 24; }

// One ANMF chunk, as the demuxer's iterator would describe it.
struct AnimFrame {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  std::int64_t duration = 0;
  bool blend = true;               // alpha-blend over the canvas (else replace)
  bool disposeBackground = false;  // clear its rectangle afterwards
  bool hasAlpha = false;
  std::span<const std::uint8_t> fragment;  // ALPH (if any) through the VP8 or VP8L chunk
};

// Every ANMF chunk in order, in one pass. The demuxer has accepted the file,
// so the layout holds; it is still checked, never trusted.
std::vector<AnimFrame> WalkFrames(std::span<const std::uint8_t> file, std::uint32_t canvasW, std::uint32_t canvasH) {
  std::vector<AnimFrame> frames;
  const std::size_t riffEnd = std::min<std::size_t>(file.size(), std::size_t{8} + Le32(file.data() + 4));
  for (std::size_t at = 12; at + 8 <= riffEnd;) {
    const std::uint32_t size = Le32(file.data() + at + 4);
    if (size > riffEnd - at - 8) Fail("a chunk runs past the end of the file");
    const std::span<const std::uint8_t> payload = file.subspan(at + 8, size);
    if (std::memcmp(file.data() + at, "ANMF", 4) == 0) {
      const std::string name = "frame " + std::to_string(frames.size() + 1);
      if (payload.size() < 16) Fail(name + " is too short");
      AnimFrame f;
      const std::uint8_t* p = payload.data();
      f.x = Le24(p) * 2;
      f.y = Le24(p + 3) * 2;
      f.width = Le24(p + 6) + 1;
      f.height = Le24(p + 9) + 1;
      f.duration = Le24(p + 12);
      f.blend = (p[15] & 2) == 0;
      f.disposeBackground = (p[15] & 1) != 0;
      if (std::uint64_t{f.x} + f.width > canvasW || std::uint64_t{f.y} + f.height > canvasH)
        Fail(name + " leaves the canvas");
      std::size_t start = 0, end = 0;
      bool alpha = false;
      for (std::size_t in = 16; in + 8 <= payload.size();) {
        const std::uint32_t n = Le32(payload.data() + in + 4);
        if (n > payload.size() - in - 8) Fail(name + ": a chunk runs past its frame");
        const auto tag = payload.subspan(in, 4);
        if (std::memcmp(tag.data(), "ALPH", 4) == 0 && !alpha) {
          alpha = true;
          start = in;
        } else if (std::memcmp(tag.data(), "VP8 ", 4) == 0 || std::memcmp(tag.data(), "VP8L", 4) == 0) {
          if (!alpha) start = in;
          end = in + 8 + n;
          break;
        }
        in += 8 + std::size_t{n} + (n & 1);
      }
      if (end == 0) Fail(name + " has no image data");
      f.fragment = payload.subspan(start, end - start);
      WebPBitstreamFeatures features;
      if (WebPGetFeatures(f.fragment.data(), f.fragment.size(), &features) != VP8_STATUS_OK ||
          static_cast<std::uint32_t>(features.width) != f.width ||
          static_cast<std::uint32_t>(features.height) != f.height)
        Fail(name + "'s image data does not match its frame");
      f.hasAlpha = alpha || features.has_alpha != 0;
      frames.push_back(f);
    }
    at += 8 + std::size_t{size} + (size & 1);
  }
  return frames;
}

// libwebp's straight-alpha "src over dst", to the bit (its own integer
// approximation, so that frames match what its animation decoder gives).
void BlendPixel(std::uint8_t* src, const std::uint8_t* dst) {
  const unsigned srcA = src[3];
  if (srcA == 0) {
    std::copy_n(dst, 4, src);
    return;
  }
  const unsigned dstA = (dst[3] * (256 - srcA)) >> 8;
  const unsigned blendA = srcA + dstA;
  const std::uint32_t scale = (std::uint32_t{1} << 24) / blendA;
  for (int c = 0; c < 3; ++c) src[c] = static_cast<std::uint8_t>(((src[c] * srcA + dst[c] * dstA) * scale) >> 24);
  src[3] = static_cast<std::uint8_t>(blendA);
}

void BlendRow(Image& canvas, const Image& under, std::uint32_t y, std::uint32_t left, std::uint32_t width) {
  std::uint8_t* s = canvas.rgba.data() + (std::size_t{y} * canvas.width + left) * 4;
  const std::uint8_t* d = under.rgba.data() + (std::size_t{y} * canvas.width + left) * 4;
  for (std::uint32_t i = 0; i < width; ++i, s += 4, d += 4)
    if (s[3] != 255) BlendPixel(s, d);
}

bool Full(const AnimFrame& f, const Image& canvas) { return f.width == canvas.width && f.height == canvas.height; }

// Composes every frame as libwebp's animation decoder does: a key frame starts
// from a clear canvas and is not blended; any other starts from the previous
// frame after its disposal and is blended over it, except where the previous
// frame's rectangle was just cleared.
ImportedClip ComposeAnimation(const std::vector<AnimFrame>& frames, std::uint32_t canvasW, std::uint32_t canvasH,
                              const ImportLimits& limits) {
  ImportedClip clip;
  clip.canvasWidth = canvasW;
  clip.canvasHeight = canvasH;
  clip.delaySource = "milliseconds";
  Image canvas = detail::BlankCanvas(canvasW, canvasH, limits);
  Image disposed = detail::BlankCanvas(canvasW, canvasH, limits);
  bool previousWasKey = false;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const AnimFrame& f = frames[i];
    const AnimFrame* prev = i > 0 ? &frames[i - 1] : nullptr;
    const bool key = prev == nullptr || ((!f.hasAlpha || !f.blend) && Full(f, canvas)) ||
                     (prev->disposeBackground && (Full(*prev, canvas) || previousWasKey));
    if (key)
      std::fill(canvas.rgba.begin(), canvas.rgba.end(), std::uint8_t{0});
    else
      canvas.rgba = disposed.rgba;

    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) Fail("libwebp's decoder does not match its headers");
    config.output.colorspace = MODE_RGBA;
    config.output.is_external_memory = 1;
    const std::size_t stride = std::size_t{canvasW} * 4;
    config.output.u.RGBA.rgba = canvas.rgba.data() + std::size_t{f.y} * stride + std::size_t{f.x} * 4;
    config.output.u.RGBA.stride = static_cast<int>(stride);
    config.output.u.RGBA.size = stride * f.height;
    if (WebPDecode(f.fragment.data(), f.fragment.size(), &config) != VP8_STATUS_OK)
      Fail("frame " + std::to_string(i + 1) + " does not decode");
    WebPFreeDecBuffer(&config.output);

    if (prev != nullptr && f.blend && !key) {
      for (std::uint32_t y = f.y; y < f.y + f.height; ++y) {
        if (!prev->disposeBackground || y < prev->y || y >= prev->y + prev->height || f.x >= prev->x + prev->width ||
            f.x + f.width <= prev->x) {
          BlendRow(canvas, disposed, y, f.x, f.width);
          continue;
        }
        // The previous rectangle is clear on this row: only what lies beside it blends.
        if (f.x < prev->x) BlendRow(canvas, disposed, y, f.x, prev->x - f.x);
        if (f.x + f.width > prev->x + prev->width)
          BlendRow(canvas, disposed, y, prev->x + prev->width, f.x + f.width - prev->x - prev->width);
      }
    }
    previousWasKey = key;
    clip.frames.push_back(canvas);
    clip.delays.push_back(f.duration);
    disposed.rgba = canvas.rgba;
    if (f.disposeBackground) detail::ClearRect(disposed, {f.x, f.y, f.width, f.height});
  }
  return clip;
}

}  // namespace

ImportedClip ImportWebP(std::span<const std::uint8_t> bytes, const ImportLimits& limits) {
  // The demuxer checks the whole RIFF layout first: a cut or damaged file
  // gives no decoder at all, never some of its frames.
  WebPData data{bytes.data(), bytes.size()};
  {
    // The animation decoder takes two canvases at once: the sizes are checked first.
    const auto demuxDeleter = [](WebPDemuxer* d) { WebPDemuxDelete(d); };
    const std::unique_ptr<WebPDemuxer, decltype(demuxDeleter)> demux(WebPDemux(&data), demuxDeleter);
    if (!demux) Fail("libwebp cannot read the file (damaged, cut short, or not a WebP)");
    detail::CheckImportFrames(WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT), "WebP");
    const std::uint32_t frameCount = WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT);
    const std::uint32_t canvasW = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH);
    const std::uint32_t canvasH = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT);
    detail::CheckImportBudget(frameCount, canvasW, canvasH, "WebP", limits, 2);
    if ((WebPDemuxGetI(demux.get(), WEBP_FF_FORMAT_FLAGS) & ANIMATION_FLAG) != 0) {
      const std::vector<AnimFrame> frames = WalkFrames(bytes, canvasW, canvasH);
      if (frames.empty()) Fail("the file holds no frame");
      if (frames.size() != frameCount)
        Fail(std::to_string(frames.size()) + " of " + std::to_string(frameCount) + " frames found");
      return ComposeAnimation(frames, canvasW, canvasH, limits);
    }
  }
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) Fail("libwebp's animation decoder does not match its headers");
  options.color_mode = MODE_RGBA;  // straight alpha
  options.use_threads = 0;
  const auto deleter = [](WebPAnimDecoder* d) { WebPAnimDecoderDelete(d); };
  const std::unique_ptr<WebPAnimDecoder, decltype(deleter)> decoder(WebPAnimDecoderNew(&data, &options), deleter);
  if (!decoder) Fail("libwebp cannot read the file (damaged, cut short, or not a WebP)");
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(decoder.get(), &info)) Fail("libwebp gives no animation information");
  if (info.frame_count == 0) Fail("the file holds no frame");

  ImportedClip clip;
  clip.canvasWidth = info.canvas_width;
  clip.canvasHeight = info.canvas_height;
  clip.delaySource = "milliseconds";
  int previousEnd = 0;
  while (WebPAnimDecoderHasMoreFrames(decoder.get())) {
    std::uint8_t* rgba = nullptr;
    int end = 0;
    if (!WebPAnimDecoderGetNext(decoder.get(), &rgba, &end))
      Fail("frame " + std::to_string(clip.frames.size() + 1) + " does not decode");
    Image frame = detail::BlankCanvas(info.canvas_width, info.canvas_height, limits);
    std::copy_n(rgba, frame.rgba.size(), frame.rgba.begin());
    clip.frames.push_back(std::move(frame));
    // The decoder gives each frame's end time; its own duration is the difference.
    clip.delays.push_back(std::int64_t{end} - previousEnd);
    previousEnd = end;
  }
  if (clip.frames.size() != info.frame_count)
    Fail(std::to_string(clip.frames.size()) + " of " + std::to_string(info.frame_count) + " frames decoded");
  return clip;
}

#else

ImportedClip ImportWebP(std::span<const std::uint8_t>, const ImportLimits&) {
  Fail("this build has no libwebp demuxer");
}

#endif

}  // namespace vistrelle
