// Image-set references and what one image set keeps alive.
#include "image_set_handle.hpp"

#include "failure.hpp"

namespace morvane::detail {

MorvaneImageSet* Retain(MorvaneImageSet* set) noexcept {
  if (set != nullptr) set->references.fetch_add(1, std::memory_order_relaxed);
  return set;
}

void Release(MorvaneImageSet* set) noexcept {
  if (set != nullptr && set->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete set;
}

namespace {

// The map nodes' pair arrays; the nodes themselves sit inside their parent's array.
std::size_t TreeBytes(const vistrelle::GraphValue& value) noexcept {
  if (!value.isMap()) return 0;
  std::size_t bytes = value.entries().capacity() * sizeof(vistrelle::MapEntry);
  for (const vistrelle::MapEntry& e : value.entries()) bytes += TreeBytes(e.value);
  return bytes;
}

}  // namespace
}  // namespace morvane::detail

extern "C" {

MORVANE_API const MorvaneValue* MorvaneImageSetRoot(const MorvaneImageSet* set) {
  if (set == nullptr) {
    morvane::detail::RecordFailure(morvane::detail::Layer::ImageSet, MORVANE_ERROR_BAD_ARGUMENT, "no image set");
    return nullptr;
  }
  return morvane::detail::ToValue(&set->graph.root());
}

MORVANE_API MorvaneImageSet* MorvaneImageSetRetain(MorvaneImageSet* set) { return morvane::detail::Retain(set); }

MORVANE_API void MorvaneImageSetRelease(MorvaneImageSet* set) { morvane::detail::Release(set); }

MORVANE_API std::size_t MorvaneImageSetRetainedBytes(const MorvaneImageSet* set) {
  if (set == nullptr) return 0;
  // The stream buffer is allocated at exactly its decoded size, so its size is its capacity.
  return sizeof(MorvaneImageSet) + set->graph.storage().size() + morvane::detail::TreeBytes(set->graph.root()) +
         set->frameViewBytes.load(std::memory_order_relaxed);
}

}  // extern "C"
