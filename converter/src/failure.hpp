#pragma once
// The calling thread's last failure, and the guard that keeps exceptions from
// ever leaving an export (internal).
#include <cstdint>
#include <string_view>
#include <utility>

#include "morvane/morvane.h"
#include "common/error.hpp"

namespace morvane::detail {

using vistrelle::Layer;

// Replaces the calling thread's last failure.
void RecordFailure(Layer layer, MorvaneErrorCode code, std::string_view message) noexcept;

// The code for damaged input of `layer`, or for input over one of its limits.
MorvaneErrorCode CodeOf(const vistrelle::Error& error) noexcept;

// Replaces it with a refusal of the package layers.
void RecordFormatError(const vistrelle::Error& error) noexcept;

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

}  // namespace morvane::detail
