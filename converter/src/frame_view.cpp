// The clip and its frame table, read from an image set once: the runtime's
// clip view, checked for what a host relies on and narrowed to the C types.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "failure.hpp"
#include "image_set_handle.hpp"
#include "sized_struct.hpp"
#include "format/image_set/clip_view.hpp"
#include "common/quoted.hpp"

namespace morvane::detail {
namespace {

using vistrelle::Error;

// The config reader refuses every integer beyond 32 bits, so each fits.
std::int32_t Narrow(std::int64_t value) { return static_cast<std::int32_t>(value); }

void Fill(const MorvaneImageSet& set, FrameView& view) {
  const vistrelle::ClipView clip(set.graph.root());
  clip.Require();
  const vistrelle::ClipConfig& config = *clip.config();
  view.clip.canvasWidth = Narrow(config.maxSizeW);
  view.clip.canvasHeight = Narrow(config.maxSizeH);
  view.clip.repeatOffsetX = Narrow(config.repeatOffsetX);
  view.clip.repeatOffsetY = Narrow(config.repeatOffsetY);
  view.clip.layer = Narrow(config.layer);
  view.clip.frameCount = config.frames.size();
  view.frames.reserve(config.frames.size());
  for (std::size_t i = 0; i < config.frames.size(); ++i) {
    const vistrelle::FrameEntry& entry = config.frames[i];
    const auto index = static_cast<std::int64_t>(i);
    const vistrelle::MapEntry* bitmap = clip.FindBitmapEntry(entry.image);
    if (bitmap == nullptr)
      throw Error(Layer::ImageSet,
                  "frame entry " + std::to_string(i + 1) + " names " +
                      vistrelle::Quoted(entry.image, std::string_view::npos) + ", which is not in \"bitmaps\"",
                  std::nullopt, index);
    MorvaneFrame f{};
    f.number = Narrow(entry.frame);
    f.image = bitmap->key.data();
    f.imageLength = bitmap->key.size();
    f.bitmap = ToValue(&bitmap->value);
    f.bitmapIndex = static_cast<std::size_t>(bitmap - clip.bitmaps()->entries().data());
    f.x = Narrow(entry.x);
    f.y = Narrow(entry.y);
    f.delay = Narrow(entry.delay);
    view.frames.push_back(f);
  }
}

// The image set's frame view, read on the first call. A damaged image set
// keeps its fault, so every later call reports the same failure; running out
// of memory leaves nothing behind, so a later call tries again.
const FrameView* ViewOf(const MorvaneImageSet* set) {
  if (set == nullptr) {
    RecordFailure(Layer::ImageSet, MORVANE_ERROR_BAD_ARGUMENT, "no image set");
    return nullptr;
  }
  std::call_once(set->frameViewOnce, [set] {
    auto view = std::make_unique<FrameView>();
    try {
      Fill(*set, *view);
    } catch (const Error& e) {
      view->frames.clear();
      view->fault.emplace(e);
    }
    set->frameViewBytes.store(sizeof(FrameView) + view->frames.capacity() * sizeof(MorvaneFrame),
                              std::memory_order_relaxed);
    set->frameView = std::move(view);
  });
  const FrameView* view = set->frameView.get();
  if (view->fault) {
    RecordFormatError(*view->fault);
    return nullptr;
  }
  return view;
}

}  // namespace
}  // namespace morvane::detail

using morvane::detail::Guarded;
using morvane::detail::Layer;
using morvane::detail::RecordFailure;

extern "C" {

MORVANE_API int MorvaneImageSetGetClip(const MorvaneImageSet* set, MorvaneClip* out) {
  return Guarded(0, [&] {
    if (!morvane::detail::CallerKnows(out, morvane::detail::kClipFirstSize)) {
      RecordFailure(Layer::ImageSet, MORVANE_ERROR_BAD_ARGUMENT,
                    out == nullptr ? "no place for the clip" : "the clip's size member is too small");
      return 0;
    }
    const morvane::detail::FrameView* view = morvane::detail::ViewOf(set);
    if (view == nullptr) return 0;
    morvane::detail::CopyToCaller(view->clip, out);
    return 1;
  });
}

MORVANE_API int MorvaneImageSetGetFrame(const MorvaneImageSet* set, std::size_t index, MorvaneFrame* out) {
  return Guarded(0, [&] {
    if (!morvane::detail::CallerKnows(out, morvane::detail::kFrameFirstSize)) {
      RecordFailure(Layer::ImageSet, MORVANE_ERROR_BAD_ARGUMENT,
                    out == nullptr ? "no place for the frame" : "the frame's size member is too small");
      return 0;
    }
    const morvane::detail::FrameView* view = morvane::detail::ViewOf(set);
    if (view == nullptr) return 0;
    if (index >= view->frames.size()) {
      RecordFailure(Layer::ImageSet, MORVANE_ERROR_OUT_OF_RANGE, "frame index out of range");
      return 0;
    }
    morvane::detail::CopyToCaller(view->frames[index], out);
    return 1;
  });
}

}  // extern "C"
