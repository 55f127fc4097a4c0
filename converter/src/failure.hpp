#pragma once
// The calling thread's last failure, and the guard that keeps exceptions from
// ever leaving an export (internal).
#include <cstdint>
#include <string_view>
#include <utility>

namespace morvane::detail {

// Replaces the calling thread's last failure.
void RecordFailure(std::string_view layer, std::string_view message) noexcept;

// Records the exception in flight; call only inside a catch block.
void RecordCurrentException() noexcept;

// Runs an export's body; any exception becomes the thread's last failure and
// the export returns `onFailure`.
template <class R, class F>
R Guarded(R onFailure, F&& body) noexcept {
  try {
    return std::forward<F>(body)();
  } catch (...) {
    RecordCurrentException();
    return onFailure;
  }
}

template <class F>
void GuardedVoid(F&& body) noexcept {
  try {
    std::forward<F>(body)();
  } catch (...) {
    RecordCurrentException();
  }
}

}  // namespace morvane::detail
