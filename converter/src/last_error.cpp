// The calling thread's last failure. A successful call leaves it alone, so a
// host reads it right after the call that returned null or 0.
#include <new>
#include <string>

#include "failure.hpp"
#include "morvane/morvane.h"
#include "vistrelle/error.hpp"

namespace morvane::detail {
namespace {

struct LastFailure {
  bool present = false;
  // Set when recording the failure itself ran out of memory; the fixed texts
  // below stand in for the strings then.
  bool outOfMemory = false;
  std::string layer;
  std::string message;
  std::string text;
  std::int64_t offset = -1;
  std::int64_t record = -1;
};

thread_local LastFailure t_failure;

constexpr const char* kMemoryLayer = "memory";
constexpr const char* kMemoryMessage = "out of memory";
constexpr const char* kMemoryText = "memory: out of memory";

void Store(std::string_view layer, std::string_view message, std::string_view text, std::int64_t offset,
           std::int64_t record) noexcept {
  LastFailure& f = t_failure;
  f.present = true;
  f.offset = offset;
  f.record = record;
  try {
    f.layer.assign(layer);
    f.message.assign(message);
    f.text.assign(text);
    f.outOfMemory = false;
  } catch (...) {
    f.layer.clear();
    f.message.clear();
    f.text.clear();
    f.outOfMemory = true;
    f.offset = f.record = -1;
  }
}

void StoreComposed(std::string_view layer, std::string_view message) noexcept {
  try {
    std::string text;
    text.reserve(layer.size() + 2 + message.size());
    text.append(layer).append(": ").append(message);
    Store(layer, message, text, -1, -1);
  } catch (...) {
    Store(kMemoryLayer, kMemoryMessage, kMemoryText, -1, -1);
  }
}

std::int64_t ToSigned(std::uint64_t v) noexcept {
  return v > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(v);
}

}  // namespace

void RecordFailure(std::string_view layer, std::string_view message) noexcept { StoreComposed(layer, message); }

void RecordCurrentException() noexcept {
  try {
    throw;
  } catch (const vistrelle::FormatError& e) {
    Store(vistrelle::LayerName(e.layer()), e.detail(), e.what(), e.offset() ? ToSigned(*e.offset()) : -1,
          e.record() ? *e.record() : -1);
  } catch (const std::bad_alloc&) {
    Store(kMemoryLayer, kMemoryMessage, kMemoryText, -1, -1);
  } catch (const std::exception& e) {
    StoreComposed("converter", e.what());
  } catch (...) {
    StoreComposed("converter", "unknown failure");
  }
}

}  // namespace morvane::detail

using morvane::detail::t_failure;

extern "C" {

MORVANE_API const char* MorvaneVersion(void) { return MORVANE_VERSION_TEXT; }

MORVANE_API int MorvaneGetLastError(MorvaneError* out) {
  const auto& f = t_failure;
  if (!f.present || out == nullptr) return 0;
  out->layer = f.outOfMemory ? morvane::detail::kMemoryLayer : f.layer.c_str();
  out->message = f.outOfMemory ? morvane::detail::kMemoryMessage : f.message.c_str();
  out->text = f.outOfMemory ? morvane::detail::kMemoryText : f.text.c_str();
  out->offset = f.offset;
  out->record = f.record;
  return 1;
}

MORVANE_API const char* MorvaneLastErrorText(void) {
  const auto& f = t_failure;
  if (!f.present) return "";
  return f.outOfMemory ? morvane::detail::kMemoryText : f.text.c_str();
}

MORVANE_API void MorvaneClearLastError(void) { t_failure.present = false; }

MORVANE_API void MorvaneReportFailure(const char* layer, const char* message) {
  morvane::detail::RecordFailure(layer != nullptr ? layer : "module", message != nullptr ? message : "failure");
}

}  // extern "C"
