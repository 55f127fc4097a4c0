#pragma once
// Structs filled in caller memory: the caller's leading `size` says how much
// of the struct it knows, and only that much is written (internal).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "morvane/morvane.h"

namespace morvane::detail {

// The size of each struct as first published: the end of its last member
// then. A caller built against any header knows at least that much.
inline constexpr std::size_t kErrorFirstSize = offsetof(MorvaneError, text) + sizeof(const char*);
inline constexpr std::size_t kClipFirstSize = offsetof(MorvaneClip, frameCount) + sizeof(std::size_t);
inline constexpr std::size_t kFrameFirstSize = offsetof(MorvaneFrame, delay) + sizeof(std::int32_t);

// Whether `out` can take a struct: not null, and knowing its first members.
template <class T>
bool CallerKnows(const T* out, std::size_t firstSize) noexcept {
  return out != nullptr && out->size >= firstSize;
}

// Writes the members of `full` that fit in the caller's size; `out->size`
// stays the caller's, and what lies beyond sizeof(T) is left alone.
template <class T>
void CopyToCaller(T full, T* out) noexcept {
  static_assert(std::is_trivially_copyable_v<T> && offsetof(T, size) == 0);
  full.size = out->size;
  std::memcpy(static_cast<void*>(out), &full, std::min<std::size_t>(out->size, sizeof(T)));
}

}  // namespace morvane::detail
