#pragma once
// A clip's frames on demand, in frame order, so that packing holds only the
// few frames its workers are on rather than every frame at once.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/error.hpp"

#include "format/png/png.hpp"

namespace vistrelle {

// The work that yields one frame, run on a packing worker's thread. It either
// decodes into `scratch` and returns it, or returns a frame that outlives the
// pack. It throws to refuse the frame.
using PendingFrame = std::function<const Image&(Image& scratch)>;

class FrameFeed {
 public:
  virtual ~FrameFeed() = default;
  // How many frames there will be, when known before the first is read.
  virtual std::optional<std::size_t> count() const { return std::nullopt; }
  // The next frame in frame order, or nothing after the last. Called by one
  // worker at a time, never concurrently. A source of independent frames (PNG
  // files) returns the work of decoding one, which the worker then runs beside
  // the others; a source that composes frame after frame (an animation)
  // returns the frame it made. Throws to refuse the input.
  virtual std::optional<PendingFrame> Next() = 0;
  // A feed of independent frames that are cheap to name (files, frames in
  // memory) may instead be taken in any order, each frame once, through At
  // (called by one worker at a time, never mixed with Next); packing then
  // takes them in the order the stream stores them.
  virtual bool TakesAnyOrder() const noexcept { return false; }
  virtual PendingFrame At(std::size_t index);
};

inline PendingFrame FrameFeed::At(std::size_t) {
  return PendingFrame([](Image&) -> const Image& { throw Error(Layer::Clip, "this frame feed goes in order only"); });
}

// A feed over frames already in memory; they must outlive it.
class HeldFrames final : public FrameFeed {
 public:
  explicit HeldFrames(std::span<const Image> frames) noexcept : frames_(frames) {}
  std::optional<std::size_t> count() const override { return frames_.size(); }
  std::optional<PendingFrame> Next() override {
    if (next_ == frames_.size()) return std::nullopt;
    return At(next_++);
  }
  bool TakesAnyOrder() const noexcept override { return true; }
  PendingFrame At(std::size_t index) override {
    const Image& frame = frames_[index];
    return PendingFrame([&frame](Image&) -> const Image& { return frame; });
  }

 private:
  std::span<const Image> frames_;
  std::size_t next_ = 0;
};

// A feed that owns its frames and lets go of each one as soon as its worker
// is done with it, so that an imported clip's pixels are not all held until
// the package is written.
class TakenFrames final : public FrameFeed {
 public:
  explicit TakenFrames(std::vector<Image> frames) noexcept : frames_(std::move(frames)), count_(frames_.size()) {}
  std::optional<std::size_t> count() const override { return count_; }
  std::optional<PendingFrame> Next() override {
    if (next_ == count_) {
      std::vector<Image>().swap(frames_);
      return std::nullopt;
    }
    // Shared, since a PendingFrame is copyable; the worker drops the last owner.
    auto frame = std::make_shared<const Image>(std::move(frames_[next_++]));
    return PendingFrame([frame](Image&) -> const Image& { return *frame; });
  }

 private:
  std::vector<Image> frames_;
  std::size_t count_;
  std::size_t next_ = 0;
};

}  // namespace vistrelle
