// Authoring a package: frames and settings in, the stored forms out.
#include <algorithm>
#include <atomic>
#include <exception>
#include <string>
#include <thread>

#include "vistrelle/clip.hpp"
#include "vistrelle/clip_config.hpp"
#include "vistrelle/container.hpp"
#include "vistrelle/error.hpp"
#include "vistrelle/image_set.hpp"
#include "vistrelle/object_graph.hpp"
#include "vistrelle/config_writer.hpp"
#include "vistrelle/container_writer.hpp"
#include "vistrelle/frame_encoder.hpp"
#include "vistrelle/image_set_builder.hpp"
#include "vistrelle/object_graph_writer.hpp"

namespace vistrelle {

namespace {

// The record of a frame's failure is its index in `frames`, so a caller can
// name the file it came from.
[[noreturn]] void FailFrame(std::size_t index, const std::string& what) {
  // The message counts from 1 and the record from 0, so index 0 reads "frame 1".
  throw FormatError(Layer::Clip, "frame " + std::to_string(index + 1) + ": " + what, std::nullopt,
                    static_cast<std::int64_t>(index));
}

std::string SizeText(std::uint64_t w, std::uint64_t h) { return std::to_string(w) + " x " + std::to_string(h); }

struct Canvas {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Throws on the first broken rule, otherwise returns the canvas all frames share. PackClip relies
// on these checks when it indexes delays and positions by frame without testing their sizes again.
Canvas CheckFrames(const ClipSettings& settings, std::span<const Image> frames) {
  if (frames.empty()) throw FormatError(Layer::Clip, "there are no frames");
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const Image& f = frames[i];
    if (f.width == 0 || f.height == 0) FailFrame(i, "the image is empty");
    // Widening the width first keeps the product out of 32-bit arithmetic, where 65536 x 65536
    // would wrap to 0.
    if (f.rgba.size() != std::size_t{f.width} * f.height * 4)
      FailFrame(i, "the pixel data does not match the image size");
  }
  // One given dimension is enough to count as a canvas; the other then comes from frame 1. A width
  // of 200 alone with a 100 x 50 first frame gives 200 x 50, and a later frame 60 high is refused.
  const bool canvasGiven = settings.canvasWidth || settings.canvasHeight;
  Canvas canvas{settings.canvasWidth.value_or(frames[0].width), settings.canvasHeight.value_or(frames[0].height)};
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const Image& f = frames[i];
    if (!canvasGiven && (f.width != canvas.width || f.height != canvas.height))
      FailFrame(i, "the frame is " + SizeText(f.width, f.height) + " pixels, frame 1 is " +
                       SizeText(canvas.width, canvas.height) + " (frames of different sizes need a canvas)");
    if (canvasGiven && (f.width > canvas.width || f.height > canvas.height))
      FailFrame(i, "the frame is " + SizeText(f.width, f.height) + " pixels and does not fit the canvas of " +
                       SizeText(canvas.width, canvas.height));
  }
  const std::size_t n = frames.size();
  // An empty delay list is refused too, since there is at least one frame by now.
  if (settings.delays.size() != 1 && settings.delays.size() != n)
    throw FormatError(Layer::Clip, std::to_string(settings.delays.size()) + " delays for " + std::to_string(n) +
                                       " frames (give one delay, or one per frame)");
  if (!settings.positions.empty() && settings.positions.size() != n)
    throw FormatError(Layer::Clip, std::to_string(settings.positions.size()) + " positions for " +
                                       std::to_string(n) + " frames (give one per frame, or none)");
  // A host would clip a frame that leaves the canvas; refused rather than cut.
  for (std::size_t i = 0; i < settings.positions.size(); ++i) {
    const FramePosition& p = settings.positions[i];
    const Image& f = frames[i];
    // The right side is the room left beside the frame, never negative because the fit was checked
    // above. A frame 100 wide on a canvas of 120 may have x from 0 to 20. Without a given canvas
    // only 0,0 passes.
    if (p.x < 0 || p.y < 0 || p.x > std::int64_t{canvas.width} - f.width || p.y > std::int64_t{canvas.height} - f.height)
      FailFrame(i, "the frame (" + SizeText(f.width, f.height) + " at " + std::to_string(p.x) + "," +
                       std::to_string(p.y) + ") leaves the canvas of " + SizeText(canvas.width, canvas.height));
  }
  return canvas;
}

// Workers share one counter and each writes only to the slots of the frames it claimed, so no lock
// is needed and the result stays in frame order.
std::vector<std::vector<std::uint8_t>> EncodeFrames(std::span<const Image> frames, unsigned threads) {
  std::vector<std::vector<std::uint8_t>> pngs(frames.size());
  std::vector<std::exception_ptr> failures(frames.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    // The increment is atomic, so no two workers get the same frame. Each worker overshoots the
    // end once: 3 frames and 2 workers leave the counter at 5.
    for (std::size_t i = next++; i < frames.size(); i = next++) {
      try {
        pngs[i] = EncodeFrame(frames[i]);
      } catch (...) {
        // An exception leaving a thread's function would end the process, so it is kept for the
        // caller's thread. The remaining frames are still encoded.
        failures[i] = std::current_exception();
      }
    }
  };
  // hardware_concurrency may return 0 when the count is unknown.
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t workers = std::min<std::size_t>(threads, frames.size());
  if (workers <= 1) {
    work();
  } else {
    // Leaving this block joins the threads, so the slots are complete before the failures are
    // read.
    std::vector<std::jthread> pool;
    pool.reserve(workers);
    for (std::size_t t = 0; t < workers; ++t) pool.emplace_back(work);
  }
  // The first failing frame in frame order, whichever thread met it first.
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
  return pngs;
}

}  // namespace

PackedClip PackClip(const ClipSettings& settings, std::span<const Image> frames, unsigned threads) {
  const Canvas canvas = CheckFrames(settings, frames);
  PackedClip out;
  out.framePngs = EncodeFrames(frames, threads);

  ClipConfig config;
  config.maxSizeH = canvas.height;
  config.maxSizeW = canvas.width;
  config.repeatOffsetX = settings.repeatOffsetX;
  config.repeatOffsetY = settings.repeatOffsetY;
  config.layer = settings.layer;
  std::vector<std::string> keys;
  keys.reserve(frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    FrameEntry f;
    // Frame numbers and image names start at 1: index 0 becomes frame 1 with "1.png".
    f.frame = static_cast<std::int64_t>(i + 1);
    f.image = std::to_string(i + 1) + ".png";
    if (!settings.positions.empty()) {
      f.x = settings.positions[i].x;
      f.y = settings.positions[i].y;
    }
    f.delay = settings.delays.size() == 1 ? settings.delays[0] : settings.delays[i];
    // The key must be copied before the entry is moved away below. It ties the name in the config
    // text to the bitmap stored under it.
    keys.push_back(f.image);
    config.frames.push_back(std::move(f));
  }
  out.configText = WriteConfig(config);

  std::vector<NamedBitmap> bitmaps;
  bitmaps.reserve(frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i) bitmaps.push_back({keys[i], out.framePngs[i]});
  // The tree views configText and the PNG bytes, which `out` keeps.
  const GraphValue root = BuildImageSet(out.configText, bitmaps);
  out.stream = WriteObjectGraph(root);
  out.package = CompressPackage(out.stream);
  return out;
}

}  // namespace vistrelle
