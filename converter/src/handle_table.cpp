// The process-wide handle table that stands in for the runtime's strong
// handles. A value is the slot index + 1 in its low 32 bits and the slot's
// generation in its high 32 bits; releasing a handle advances the generation,
// so a released value never names a later image set. A slot whose generation
// would wrap is retired instead of reused.
#include <cstdint>
#include <limits>
#include <mutex>
#include <vector>

#include "failure.hpp"
#include "image_set_handle.hpp"

namespace morvane::detail {
namespace {

static_assert(sizeof(std::intptr_t) == 8, "handle values need 64 bits: slot index and generation");

class HandleTable {
 public:
  // Returns 0 when the table cannot take another handle.
  std::uint64_t Alloc(MorvaneImageSet* set) {
    const std::lock_guard lock(mutex_);
    std::uint32_t index = 0;
    if (!free_.empty()) {
      index = free_.back();
      free_.pop_back();
    } else {
      if (slots_.size() >= kMaxSlots) return 0;
      // Room for every slot in the free list, so that Free never allocates.
      free_.reserve(slots_.size() + 1);
      slots_.emplace_back();
      index = static_cast<std::uint32_t>(slots_.size() - 1);
    }
    Slot& slot = slots_[index];
    slot.set = Retain(set);
    ++live_;
    return std::uint64_t{slot.generation} << 32 | (std::uint64_t{index} + 1);
  }

  // A new reference to the handle's image set, or null when the value names no live handle.
  MorvaneImageSet* Target(std::uint64_t value) {
    const std::lock_guard lock(mutex_);
    Slot* slot = Find(value);
    return slot != nullptr ? Retain(slot->set) : nullptr;
  }

  // The handle's own reference, now the caller's to release; null when the value names no live handle.
  MorvaneImageSet* Free(std::uint64_t value) {
    const std::lock_guard lock(mutex_);
    Slot* slot = Find(value);
    if (slot == nullptr) return nullptr;
    MorvaneImageSet* set = slot->set;
    slot->set = nullptr;
    --live_;
    if (slot->generation != std::numeric_limits<std::uint32_t>::max()) {
      ++slot->generation;
      free_.push_back(static_cast<std::uint32_t>(value & 0xFFFFFFFFu) - 1);
    }
    return set;
  }

  std::size_t Count() {
    const std::lock_guard lock(mutex_);
    return live_;
  }

 private:
  struct Slot {
    MorvaneImageSet* set = nullptr;  // null while the slot is free
    std::uint32_t generation = 0;
  };

  // Index + 1 must fit the low 32 bits.
  static constexpr std::size_t kMaxSlots = std::numeric_limits<std::uint32_t>::max() - 1;

  Slot* Find(std::uint64_t value) noexcept {
    const std::uint64_t low = value & 0xFFFFFFFFu;
    if (low == 0 || low > slots_.size()) return nullptr;
    Slot& slot = slots_[static_cast<std::size_t>(low - 1)];
    if (slot.set == nullptr || slot.generation != value >> 32) return nullptr;
    return &slot;
  }

  std::mutex mutex_;
  std::vector<Slot> slots_;
  std::vector<std::uint32_t> free_;
  std::size_t live_ = 0;
};

// Never destroyed: handles a host never released keep their image sets for
// the rest of the process, and threads may still use the table during exit.
HandleTable& Table() {
  static HandleTable* const table = new HandleTable;
  return *table;
}

std::uint64_t HandleBits(std::intptr_t handle) noexcept { return static_cast<std::uint64_t>(handle); }

}  // namespace
}  // namespace morvane::detail

using morvane::detail::Guarded;
using morvane::detail::Layer;
using morvane::detail::RecordFailure;
using morvane::detail::Table;

extern "C" {

MORVANE_API int MorvaneHandleAlloc(MorvaneImageSet* set, std::intptr_t* handle) {
  return Guarded(0, [&] {
    if (set == nullptr || handle == nullptr) {
      RecordFailure(Layer::Handle, MORVANE_ERROR_BAD_ARGUMENT,
                    set == nullptr ? "no image set to hold" : "no location for the handle");
      return 0;
    }
    const std::uint64_t value = Table().Alloc(set);
    if (value == 0) {
      RecordFailure(Layer::Handle, MORVANE_ERROR_OVER_LIMIT, "the handle table is full");
      return 0;
    }
    *handle = static_cast<std::intptr_t>(value);
    return 1;
  });
}

MORVANE_API MorvaneImageSet* MorvaneHandleTarget(std::intptr_t handle) {
  return Guarded<MorvaneImageSet*>(nullptr, [&] {
    MorvaneImageSet* set = Table().Target(morvane::detail::HandleBits(handle));
    if (set == nullptr)
      RecordFailure(Layer::Handle, MORVANE_ERROR_BAD_HANDLE,
                    handle == 0 ? "the handle is zero" : "no live handle has this value");
    return set;
  });
}

MORVANE_API int MorvaneHandleFree(std::intptr_t handle) {
  return Guarded(0, [&] {
    MorvaneImageSet* set = Table().Free(morvane::detail::HandleBits(handle));
    if (set == nullptr) {
      RecordFailure(Layer::Handle, MORVANE_ERROR_BAD_HANDLE,
                    handle == 0 ? "the handle is zero" : "no live handle has this value (unknown or already released)");
      return 0;
    }
    morvane::detail::Release(set);  // outside the lock: the last reference frees the whole set
    return 1;
  });
}

MORVANE_API std::size_t MorvaneHandleCount(void) {
  return Guarded<std::size_t>(0, [] { return Table().Count(); });
}

}  // extern "C"
