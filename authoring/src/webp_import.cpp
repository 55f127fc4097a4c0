// Animated (or still) WebP through libwebp's demuxer and animation decoder,
// which composes each frame on the canvas as a viewer shows it.
#include <algorithm>
#include <memory>
#include <string>

#include "canvas_compose.hpp"
#include "vistrelle/error.hpp"
#include "vistrelle/imported_clip.hpp"

#if VISTRELLE_HAVE_WEBP_DEMUX
#include <webp/demux.h>
#endif

namespace vistrelle {

namespace {

[[noreturn]] void Fail(const std::string& what) { throw FormatError(Layer::Clip, "WebP: " + what); }

}  // namespace

#if VISTRELLE_HAVE_WEBP_DEMUX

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
    detail::CheckImportBudget(WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT),
                              WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH),
                              WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT), "WebP", limits, 2);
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

ImportedClip ImportWebP(std::span<const std::uint8_t>, const ImportLimits&) { Fail("this build has no libwebp demuxer"); }

#endif

}  // namespace vistrelle
