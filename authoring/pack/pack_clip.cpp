// Authoring a package: frames and settings in, the stored forms out.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "authoring/pack/pack_clip.hpp"
#include "authoring/pack/clip_stream.hpp"
#include "format/image_set/clip_config.hpp"
#include "format/container/container.hpp"
#include "common/error.hpp"
#include "format/image_set/image_set.hpp"
#include "format/object_graph/object_graph.hpp"
#include "common/work_pool.hpp"
#include "format/image_set/config_writer.hpp"
#include "format/container/container_writer.hpp"
#include "format/png/png_writer.hpp"
#include "authoring/pack/frame_feed.hpp"
#include "format/image_set/image_set_builder.hpp"
#include "format/object_graph/object_graph_writer.hpp"
#include "format/object_graph/nrbf_format.hpp"

namespace vistrelle {

namespace {

// The record of a frame's failure is its index in `frames`, so a caller can
// name the file it came from.
[[noreturn]] void FailFrame(std::size_t index, const std::string& what) {
  throw Error(Layer::Clip, "frame " + std::to_string(index + 1) + ": " + what, std::nullopt,
              static_cast<std::int64_t>(index));
}

std::string SizeText(std::uint64_t w, std::uint64_t h) { return std::to_string(w) + " x " + std::to_string(h); }

// What the checks need of a frame, kept after its pixels are gone.
struct FrameShape {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool pixelsMatch = true;  // the pixel data holds width * height * 4 bytes

  static FrameShape Of(const Image& f) noexcept {
    return {f.width, f.height, f.rgba.size() == std::size_t{f.width} * f.height * 4};
  }
};

bool CanvasGiven(const ClipSettings& settings) { return settings.canvasWidth || settings.canvasHeight; }

ImageSize CanvasFor(const ClipSettings& settings, const FrameShape& first) {
  return {settings.canvasWidth.value_or(first.width), settings.canvasHeight.value_or(first.height)};
}

// The faults a frame has on its own.
void CheckAlone(std::size_t i, const FrameShape& f) {
  if (f.width == 0 || f.height == 0) FailFrame(i, "the image is empty");
  if (!FitsConfigInteger(f.width) || !FitsConfigInteger(f.height))
    FailFrame(i, "the image is " + SizeText(f.width, f.height) + " pixels, beyond the frame table's 32 bits");
  if (!f.pixelsMatch) FailFrame(i, "the pixel data does not match the image size");
}

std::string BeyondConfig(const std::string& what, std::int64_t v) {
  return what + " is " + std::to_string(v) + ", beyond the frame table's 32 bits (" +
         std::to_string(kConfigIntegerMin) + " to " + std::to_string(kConfigIntegerMax) + ")";
}

// The numbers of the settings that go into the frame table as they are: the
// readers refuse what FitsConfigInteger does not hold, so packing does too. A
// delay given per frame is that frame's fault.
void CheckSettingNumbers(const ClipSettings& settings) {
  const std::pair<const char*, std::int64_t> numbers[] = {
      {"the layer", settings.layer},
      {"the repeat offset x", settings.repeatOffsetX},
      {"the repeat offset y", settings.repeatOffsetY},
      {"the canvas width", settings.canvasWidth.value_or(0)},
      {"the canvas height", settings.canvasHeight.value_or(0)},
  };
  for (const auto& [what, v] : numbers)
    if (!FitsConfigInteger(v)) throw Error(Layer::Clip, BeyondConfig(what, v));
  if (settings.delays.size() == 1 && !FitsConfigInteger(settings.delays[0]))
    throw Error(Layer::Clip, BeyondConfig("the delay", settings.delays[0]));
  if (settings.delays.size() > 1)
    for (std::size_t i = 0; i < settings.delays.size(); ++i)
      if (!FitsConfigInteger(settings.delays[i])) FailFrame(i, BeyondConfig("the delay", settings.delays[i]));
}

// The faults a frame has on the canvas.
void CheckOnCanvas(const ClipSettings& settings, const ImageSize& canvas, std::size_t i, const FrameShape& f) {
  if (!CanvasGiven(settings) && (f.width != canvas.width || f.height != canvas.height))
    FailFrame(i, "the frame is " + SizeText(f.width, f.height) + " pixels, frame 1 is " +
                     SizeText(canvas.width, canvas.height) + " (frames of different sizes need a canvas)");
  if (CanvasGiven(settings) && (f.width > canvas.width || f.height > canvas.height))
    FailFrame(i, "the frame is " + SizeText(f.width, f.height) + " pixels and does not fit the canvas of " +
                     SizeText(canvas.width, canvas.height));
}

// `count`: how many there are, or that there are more than the cap.
[[noreturn]] void FailTooManyFrames(const std::string& count) {
  throw Error::OverLimit(Layer::Clip, "the clip has " + count + " frames; a clip may have at most " +
                                          std::to_string(kMaxClipFrames));
}

void CheckCounts(const ClipSettings& settings, std::size_t n) {
  if (n == 0) throw Error(Layer::Clip, "there are no frames");
  if (n > kMaxClipFrames) FailTooManyFrames(std::to_string(n));
  if (settings.delays.size() != 1 && settings.delays.size() != n)
    throw Error(Layer::Clip, std::to_string(settings.delays.size()) + " delays for " + std::to_string(n) +
                                 " frames (give one delay, or one per frame)");
  if (!settings.positions.empty() && settings.positions.size() != n)
    throw Error(Layer::Clip, std::to_string(settings.positions.size()) + " positions for " + std::to_string(n) +
                                 " frames (give one per frame, or none)");
}

// Every check over the frames read so far, in the order a person fixes them:
// each frame alone, each on the canvas, the counts (once `complete`), and the
// positions.
ImageSize CheckFrames(const ClipSettings& settings, std::span<const FrameShape> frames, bool complete) {
  if (frames.empty()) {
    if (complete) CheckCounts(settings, 0);
    return {};
  }
  for (std::size_t i = 0; i < frames.size(); ++i) CheckAlone(i, frames[i]);
  const ImageSize canvas = CanvasFor(settings, frames[0]);
  for (std::size_t i = 0; i < frames.size(); ++i) CheckOnCanvas(settings, canvas, i, frames[i]);
  if (complete) CheckCounts(settings, frames.size());
  // A host would clip a frame that leaves the canvas; refused rather than cut.
  for (std::size_t i = 0; i < std::min(settings.positions.size(), frames.size()); ++i) {
    const FramePosition& p = settings.positions[i];
    const FrameShape& f = frames[i];
    if (p.x < 0 || p.y < 0 || p.x > std::int64_t{canvas.width} - f.width ||
        p.y > std::int64_t{canvas.height} - f.height)
      FailFrame(i, "the frame (" + SizeText(f.width, f.height) + " at " + std::to_string(p.x) + "," +
                       std::to_string(p.y) + ") leaves the canvas of " + SizeText(canvas.width, canvas.height));
  }
  return canvas;
}

// Frames a worker may hold at once: decoded, cleared for encoding, and the
// encoder's buffers, about three times the pixels; the workers together stay
// within this budget (always at least one).
constexpr std::uint64_t kFramesInFlightBudget = std::uint64_t{96} << 20;

// Slots for the frames being worked on; until the frame size is known, one.
class InFlight {
 public:
  explicit InFlight(std::size_t limit) : limit_(limit) {}
  void Acquire() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return used_ < limit_; });
    ++used_;
  }
  void Release() {
    {
      const std::lock_guard lock(mutex_);
      --used_;
    }
    ready_.notify_one();
  }
  void SetLimit(std::size_t limit) {
    {
      const std::lock_guard lock(mutex_);
      limit_ = limit;
    }
    ready_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::size_t limit_;
  std::size_t used_ = 0;
};

std::size_t WorkersForFrameSize(std::uint64_t width, std::uint64_t height, std::size_t workers) {
  const std::uint64_t perFrame = 3 * width * height * 4 + (std::uint64_t{1} << 20);
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(kFramesInFlightBudget / perFrame, 1, workers));
}

struct FrameResult {
  FrameShape shape;
  std::vector<std::uint8_t> png;
  std::exception_ptr failure;
};

struct EncodedFrames {
  std::vector<FrameShape> shapes;
  std::vector<std::vector<std::uint8_t>> pngs;
};

// Takes the frames from `feed` in order and encodes them on a pool of
// workers, each holding one frame at a time, within kFramesInFlightBudget.
// A frame that fails stops the taking of further frames; the first failure in
// frame order is thrown once every frame taken is done.
// Told of each frame once it is encoded, on the worker's thread, in any order.
using FrameEncoded = std::function<void(std::size_t index, const FrameShape& shape, std::vector<std::uint8_t>& png)>;

//
// A feed that can take frames in any order is taken in `order` instead where
// given (every frame index once, its count the feed's): once a frame fails,
// only the frames before it are still taken, so the first failure in frame
// order is still the one thrown.
EncodedFrames EncodeFrames(const ClipSettings& settings, FrameFeed& feed, unsigned threads,
                           const FrameEncoded& encodedOne = nullptr, std::span<const std::size_t> order = {}) {
  CheckSettingNumbers(settings);
  const std::optional<std::size_t> known = feed.count();
  if (known) CheckCounts(settings, *known);
  const std::size_t workers = WorkerCount(threads, known.value_or(std::numeric_limits<std::size_t>::max()));
  InFlight slots(CanvasGiven(settings)
                     ? WorkersForFrameSize(settings.canvasWidth.value_or(1), settings.canvasHeight.value_or(1), workers)
                     : 1);
  std::mutex feedLock;
  std::deque<FrameResult> results;  // grows at the end only, so a worker's element stays put
  std::exception_ptr feedFailure;
  bool ended = false;
  std::atomic<bool> failed{false};
  std::atomic<std::uint64_t> firstSize{0};  // frame 1's width << 32 | height, once known
  const bool anyOrder = !order.empty() && feed.TakesAnyOrder() && known && order.size() == *known;
  if (anyOrder) results.resize(order.size());
  std::size_t taken = 0;                   // of `order`
  std::size_t firstFailed = order.size();  // the lowest frame index that failed, in any order

  const auto work = [&]() noexcept {
    for (;;) {
      slots.Acquire();
      std::optional<PendingFrame> pending;
      FrameResult* result = nullptr;
      std::size_t index = 0;
      {
        const std::lock_guard lock(feedLock);
        while (anyOrder && result == nullptr && taken < order.size()) {
          index = order[taken++];
          if (index > firstFailed) continue;
          result = &results[index];
          try {
            pending = feed.At(index);
          } catch (...) {
            result->failure = std::current_exception();
            firstFailed = std::min(firstFailed, index);
            result = nullptr;
          }
        }
        if (!anyOrder && !ended && !failed.load()) {
          try {
            pending = feed.Next();
            // A feed that does not know its count is stopped at the first frame past the cap.
            if (pending && results.size() == kMaxClipFrames)
              FailTooManyFrames("more than " + std::to_string(kMaxClipFrames));
            if (pending) {
              index = results.size();
              result = &results.emplace_back();
            }
          } catch (...) {
            feedFailure = std::current_exception();
            failed = true;
          }
          if (!pending) ended = true;
        }
      }
      if (result == nullptr) {
        slots.Release();
        return;
      }
      try {
        Image scratch;
        const Image& frame = (*pending)(scratch);
        result->shape = FrameShape::Of(frame);
        CheckAlone(index, result->shape);
        const std::uint64_t size = std::uint64_t{frame.width} << 32 | frame.height;
        if (index == 0) {
          firstSize = size;
          if (!CanvasGiven(settings)) slots.SetLimit(WorkersForFrameSize(frame.width, frame.height, workers));
        }
        const std::uint64_t first = firstSize.load();
        if (first != 0)
          CheckOnCanvas(settings,
                        CanvasFor(settings,
                                  {static_cast<std::uint32_t>(first >> 32), static_cast<std::uint32_t>(first), true}),
                        index, result->shape);
        result->png = EncodeFrame(frame);
        result->png.shrink_to_fit();
        if (encodedOne) encodedOne(index, result->shape, result->png);
      } catch (...) {
        result->failure = std::current_exception();
        failed = true;
        if (anyOrder) {
          const std::lock_guard lock(feedLock);
          firstFailed = std::min(firstFailed, index);
        }
        if (index == 0) slots.SetLimit(workers);  // nobody waits on a size that will never come
      }
      pending.reset();
      slots.Release();
    }
  };
  // Each worker's loop is one task; fewer threads than asked for make the same frames.
  ForEachIndex(workers, static_cast<unsigned>(workers), [&](std::size_t) { work(); });

  EncodedFrames out;
  std::size_t done = results.size();
  for (std::size_t i = 0; i < results.size(); ++i)
    if (results[i].failure) {
      done = i;
      break;
    }
  out.shapes.reserve(done);
  for (std::size_t i = 0; i < done; ++i) out.shapes.push_back(results[i].shape);
  // The frames before the first failure were all read: their own faults come first.
  const bool complete = done == results.size() && !feedFailure;
  CheckFrames(settings, out.shapes, complete);
  if (done < results.size()) std::rethrow_exception(results[done].failure);
  if (feedFailure) std::rethrow_exception(feedFailure);
  out.pngs.reserve(results.size());
  for (FrameResult& r : results) out.pngs.push_back(std::move(r.png));
  return out;
}

}  // namespace

namespace {

std::string BitmapKey(std::size_t index) { return std::to_string(index + 1) + ".png"; }

std::string ConfigTextFor(const ClipSettings& settings, const ImageSize& canvas, std::size_t n) {
  ClipConfig config;
  config.maxSizeH = canvas.height;
  config.maxSizeW = canvas.width;
  config.repeatOffsetX = settings.repeatOffsetX;
  config.repeatOffsetY = settings.repeatOffsetY;
  config.layer = settings.layer;
  config.frames.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    FrameEntry f;
    f.frame = static_cast<std::int64_t>(i + 1);
    f.image = BitmapKey(i);
    if (!settings.positions.empty()) {
      f.x = settings.positions[i].x;
      f.y = settings.positions[i].y;
    }
    f.delay = settings.delays.size() == 1 ? settings.delays[0] : settings.delays[i];
    config.frames.push_back(std::move(f));
  }
  return WriteConfig(config);
}

// The frames' PNGs (frame order) under their keys.
std::vector<NamedBitmap> BitmapsFor(std::span<const std::span<const std::uint8_t>> pngs) {
  std::vector<NamedBitmap> bitmaps;
  bitmaps.reserve(pngs.size());
  for (std::size_t i = 0; i < pngs.size(); ++i) bitmaps.push_back({BitmapKey(i), pngs[i]});
  return bitmaps;
}

// Frames' pixels below which the stream is written whole once every frame is
// encoded, as then the compressor would wait for it anyway (it starts on a
// dictionary's worth), and a clip of many tiny frames frees what it holds per
// frame first.
constexpr std::uint64_t kStreamedPixelBytes = std::uint64_t{32} << 20;

// Frame workers by default while the encoder runs beside them.
constexpr unsigned kStreamingWorkers = 4;

// The stream written as the frames are encoded, for the compressor to start
// on while later frames are still being made. The stream holds the bitmaps
// last, each as one record (type, id, length, element type, bytes) in the
// ascending key order of the bitmap map; what precedes them depends only on
// the settings, the frame count and the canvas, so it is the stream of empty
// bitmaps up to their records. Each frame's record goes out once every frame
// before it in key order has; its PNG is then dropped unless kept.
class StreamedFrames {
 public:
  StreamedFrames(const ClipSettings& settings, std::size_t count, bool keepPngs, GrowingStream& stream)
      : settings_(settings), count_(count), keepPngs_(keepPngs), stream_(stream), pngs_(count) {
    order_.resize(count);
    for (std::size_t i = 0; i < count; ++i) order_[i] = i;
    std::vector<std::string> keys(count);
    for (std::size_t i = 0; i < count; ++i) keys[i] = BitmapKey(i);
    std::sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  }

  void Encoded(std::size_t index, const FrameShape& shape, std::vector<std::uint8_t>& png) noexcept {
    const std::lock_guard lock(mutex_);
    if (state_ != State::Streaming || index >= count_) return;
    try {
      pngs_[index] = &png;
      if (index == 0) Begin(shape);
      while (state_ == State::Streaming && next_ < count_ && pngs_[order_[next_]] != nullptr) {
        AppendRecord(*pngs_[order_[next_]]);
        ++next_;
      }
    } catch (...) {
      failure_ = std::current_exception();
      state_ = State::Failed;
      stream_.Abandon();
    }
  }

  // All `frames` frames are encoded: the stream is finished. Throws the
  // streaming's own failure. False where the stream was not written this way
  // (nothing appended, every PNG still there).
  bool Finish(std::size_t frames) {
    const std::lock_guard lock(mutex_);
    if (state_ == State::Failed) std::rethrow_exception(failure_);
    if (state_ != State::Streaming) return false;
    if (next_ != count_ || frames != count_) {
      Abandon();
      throw Error(Layer::Clip, "the frame source gave " + std::to_string(frames) + " frames, not the " +
                                   std::to_string(count_) + " it announced");
    }
    const std::uint8_t end = records_.back();
    stream_.Append({&end, 1});
    stream_.Finish();
    state_ = State::Done;
    return true;
  }
  void Abandon() noexcept {
    if (state_ == State::Streaming) state_ = State::Declined;
    stream_.Abandon();
  }
  const std::string& configText() const noexcept { return configText_; }
  // The frame indices in the order the stream stores them.
  std::span<const std::size_t> order() const noexcept { return order_; }

 private:
  enum class State { Streaming, Declined, Failed, Done };
  static constexpr std::size_t kRecordSize = 10;
  static constexpr std::size_t kLengthAt = 5;

  void Begin(const FrameShape& first) {
    const ImageSize canvas = CanvasFor(settings_, first);
    if (std::uint64_t{canvas.width} * canvas.height * 4 * count_ < kStreamedPixelBytes) return Abandon();
    configText_ = ConfigTextFor(settings_, canvas, count_);
    const std::vector<std::span<const std::uint8_t>> empty(count_);
    // The tree views configText_.
    std::vector<std::uint8_t> graph = WriteObjectGraph(BuildImageSet(configText_, BitmapsFor(empty)));
    // The empty bitmaps' records and the stream's end, as laid out above;
    // anything else is written whole at the end.
    const std::size_t tail = count_ * kRecordSize + 1;
    if (graph.size() < tail) return Abandon();
    records_.assign(graph.end() - static_cast<std::ptrdiff_t>(tail), graph.end());
    for (std::size_t k = 0; k < count_; ++k) {
      const std::uint8_t* r = &records_[k * kRecordSize];
      if (r[0] != kBytesRecord || !std::all_of(r + kLengthAt, r + kLengthAt + 4, [](std::uint8_t b) { return b == 0; }))
        return Abandon();
    }
    if (records_.back() != kEndRecord) return Abandon();
    graph.resize(graph.size() - tail);
    // Room for every frame's record at the most a frame's PNG can take (its
    // raw rows stored, a little more), so that the stream is never copied to
    // grow while the encoder reads it; the pages it does not reach are never
    // touched. Only a hint: without it the stream grows as it comes.
    const std::uint64_t raw = (std::uint64_t{canvas.width} * 4 + 1) * canvas.height;
    const std::uint64_t room = graph.size() + tail + count_ * (kRecordSize + raw + raw / 64 + 1024);
    if (room <= std::min<std::uint64_t>(kMostStreamRoom, SIZE_MAX / 2)) {
      try {
        stream_.Reserve(static_cast<std::size_t>(room));
      } catch (const std::bad_alloc&) {
      }
    }
    stream_.Append(graph);
  }

  void AppendRecord(std::vector<std::uint8_t>& png) {
    if (png.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
      throw Error(Layer::ObjectGraph, "a bitmap is longer than a 32-bit length allows");
    std::uint8_t* r = &records_[next_ * kRecordSize];
    for (std::size_t b = 0; b < 4; ++b) r[kLengthAt + b] = static_cast<std::uint8_t>(png.size() >> (8 * b));
    stream_.Append({r, kRecordSize});
    stream_.Append(png);
    if (!keepPngs_) std::vector<std::uint8_t>().swap(png);
  }

  static constexpr std::uint64_t kMostStreamRoom = std::uint64_t{4} << 30;
  static constexpr auto kBytesRecord = static_cast<std::uint8_t>(detail::nrbf::RecordType::ArraySinglePrimitive);
  static constexpr auto kEndRecord = static_cast<std::uint8_t>(detail::nrbf::RecordType::MessageEnd);

  const ClipSettings& settings_;
  const std::size_t count_;
  const bool keepPngs_;
  GrowingStream& stream_;
  std::mutex mutex_;
  State state_ = State::Streaming;
  std::exception_ptr failure_;
  std::vector<std::size_t> order_;                // frame indices in key order
  std::vector<std::vector<std::uint8_t>*> pngs_;  // frame order, once encoded
  std::size_t next_ = 0;                          // records written, in key order
  std::vector<std::uint8_t> records_;             // the empty bitmaps' records, then the end
  std::string configText_;
};

void FillFromFrames(const ClipSettings& settings, const EncodedFrames& encoded, PackedClip& out) {
  const ImageSize canvas = CanvasFor(settings, encoded.shapes[0]);
  out.canvasWidth = canvas.width;
  out.canvasHeight = canvas.height;
  out.frameSizes.reserve(encoded.shapes.size());
  for (const FrameShape& f : encoded.shapes) out.frameSizes.push_back({f.width, f.height});
}

PackedClip PackWhole(const ClipSettings& settings, EncodedFrames encoded, bool keepFramePngs) {
  const std::size_t n = encoded.pngs.size();
  PackedClip out;
  FillFromFrames(settings, encoded, out);
  std::vector<FrameShape>().swap(encoded.shapes);

  // What is held per frame besides the stream is freed before the compressor
  // needs its memory: a clip of many tiny frames holds little else.
  out.configText = ConfigTextFor(settings, {out.canvasWidth, out.canvasHeight}, n);
  ConfigInStream configInStream;
  {
    const std::vector<std::span<const std::uint8_t>> pngs(encoded.pngs.begin(), encoded.pngs.end());
    configInStream = WriteClipStream(out, BitmapsFor(pngs));
  }
  // The stream holds every frame's bytes now; the separate copies go before
  // the compressor needs its memory.
  if (keepFramePngs)
    out.framePngs = std::move(encoded.pngs);
  else
    std::vector<std::vector<std::uint8_t>>().swap(encoded.pngs);
  CompressClip(out, configInStream);
  return out;
}

PackedClip Pack(const ClipSettings& settings, FrameFeed& feed, unsigned threads, bool keepFramePngs) {
  const std::optional<std::size_t> known = feed.count();
  if (!known || *known == 0 || *known > kMaxClipFrames)
    return PackWhole(settings, EncodeFrames(settings, feed, threads), keepFramePngs);

  // The compressor starts on the stream while later frames are encoded.
  GrowingStream stream;
  StreamedFrames streamed(settings, *known, keepFramePngs, stream);
  std::optional<std::vector<std::uint8_t>> package;
  std::exception_ptr compressFailure;
  const auto compress = [&]() noexcept {
    try {
      package = CompressGrowingPackage(stream);
    } catch (...) {
      compressFailure = std::current_exception();
    }
  };
  std::thread compressor;
  try {
    compressor = std::thread(compress);
  } catch (const std::system_error&) {
    // No thread for it: it runs once the stream is complete, as it would be then.
  }
  const auto joinCompressor = [&] {
    if (compressor.joinable()) compressor.join();
  };
  EncodedFrames encoded;
  bool whole = false;
  try {
    // The encoder beside them takes a large frame in tens of milliseconds, a
    // worker makes one in about as long: a few workers keep ahead of it, and
    // fewer threads leave less freed memory in their heaps while it runs (at
    // 500 frames of 512 x 512, 361 MB at the peak instead of 410).
    encoded = EncodeFrames(
        settings, feed, threads == 0 ? std::min(IdleCores(), kStreamingWorkers) : threads,
        [&](std::size_t i, const FrameShape& f, std::vector<std::uint8_t>& png) { streamed.Encoded(i, f, png); },
        streamed.order());
    whole = !streamed.Finish(encoded.pngs.size());
  } catch (...) {
    stream.Abandon();
    joinCompressor();
    throw;
  }
  if (compressor.joinable())
    joinCompressor();
  else if (!whole)
    compress();
  if (compressFailure) std::rethrow_exception(compressFailure);
  if (whole) return PackWhole(settings, std::move(encoded), keepFramePngs);

  PackedClip out;
  FillFromFrames(settings, encoded, out);
  out.configText = streamed.configText();
  std::vector<FrameShape>().swap(encoded.shapes);
  if (keepFramePngs) out.framePngs = std::move(encoded.pngs);
  std::vector<std::vector<std::uint8_t>>().swap(encoded.pngs);
  out.stream = stream.Take();
  // Within a dictionary's worth, or without the SDK's encoder: compressed whole.
  if (!package) package = CompressPackage(out.stream);
  out.package = std::move(*package);
  return out;
}

}  // namespace

PackedClip PackClip(const ClipSettings& settings, std::span<const Image> frames, unsigned threads) {
  HeldFrames feed(frames);
  return Pack(settings, feed, threads, true);
}

PackedClip PackClip(const ClipSettings& settings, FrameFeed& frames, unsigned threads) {
  return Pack(settings, frames, threads, false);
}

}  // namespace vistrelle
