#pragma once
// The image set as the converter hands it out: a decoded object graph shared
// by counted references (one per handle, one per host reference) (internal).
#include <atomic>
#include <cstddef>
#include <utility>

#include "morvane/morvane.h"
#include "vistrelle/graph_value.hpp"
#include "vistrelle/object_graph.hpp"

struct MorvaneImageSet {
  explicit MorvaneImageSet(vistrelle::ObjectGraph decoded) noexcept : graph(std::move(decoded)) {}

  std::atomic<std::size_t> references{1};
  vistrelle::ObjectGraph graph;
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

}  // namespace morvane::detail
