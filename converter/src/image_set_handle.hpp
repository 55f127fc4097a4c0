#pragma once
// The image set as the converter hands it out: a decoded object graph shared
// by counted references (one per handle, one per host reference), with the
// frame view read from it on first use (internal).
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "morvane/morvane.h"
#include "common/error.hpp"
#include "format/object_graph/graph_value.hpp"
#include "format/object_graph/object_graph.hpp"

namespace morvane::detail {

// The clip and its frame table as MorvaneImageSetGetClip and MorvaneImageSetGetFrame
// copy them out, or the content rule the image set breaks.
struct FrameView {
  std::optional<vistrelle::Error> fault;
  MorvaneClip clip{};
  std::vector<MorvaneFrame> frames;  // keys and bitmaps point into the image set's tree
};

}  // namespace morvane::detail

struct MorvaneImageSet {
  explicit MorvaneImageSet(vistrelle::ObjectGraph decoded) noexcept : graph(std::move(decoded)) {}

  std::atomic<std::size_t> references{1};
  vistrelle::ObjectGraph graph;

  // Read once, by whichever thread asks first; immutable from then on.
  mutable std::once_flag frameViewOnce;
  mutable std::unique_ptr<const morvane::detail::FrameView> frameView;
  mutable std::atomic<std::size_t> frameViewBytes{0};
};

namespace morvane::detail {

MorvaneImageSet* Retain(MorvaneImageSet* set) noexcept;
void Release(MorvaneImageSet* set) noexcept;

// MorvaneValue is an opaque name for a node of the tree.
inline const MorvaneValue* ToValue(const vistrelle::GraphValue* v) noexcept {
  return reinterpret_cast<const MorvaneValue*>(v);
}
inline const vistrelle::GraphValue* FromValue(const MorvaneValue* v) noexcept {
  return reinterpret_cast<const vistrelle::GraphValue*>(v);
}

// The value when it is of `kind`; null with the failure recorded (a null
// value is a bad argument, another kind the wrong kind) otherwise.
const vistrelle::GraphValue* Expect(const MorvaneValue* value, vistrelle::ValueKind kind) noexcept;

}  // namespace morvane::detail
