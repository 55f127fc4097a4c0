// The calling thread's last failure. A successful call leaves it alone, as
// errno, so a host reads it right after the call that said it failed.
#include <new>
#include <stdexcept>
#include <string>

#include "failure.hpp"
#include "sized_struct.hpp"
#include "morvane/morvane.h"
#include "common/error.hpp"

namespace morvane::detail {
namespace {

// The strings own their bytes, and hosts are handed pointers into them. Such a pointer holds until
// the same thread stores another failure or ends.
struct LastFailure {
  bool present = false;
  // Set when recording the failure itself ran out of memory; the fixed texts
  // below stand in for the strings then.
  bool outOfMemory = false;
  MorvaneErrorCode code = MORVANE_OK;
  std::string layer;
  std::string message;
  std::string text;
  // For offset and record alike, -1 means that the failure names no position.
  std::int64_t offset = -1;
  std::int64_t record = -1;
};

// One record per thread, so neither storing nor reading takes a lock, and a failure is visible
// only on the thread that had it.
thread_local LastFailure t_failure;

constexpr const char* kMemoryMessage = "out of memory";
constexpr const char* kMemoryText = "memory: out of memory";

// Assigning the strings may allocate, which is why they sit in the try block. The message is
// copied before text is overwritten, so a host may pass the pointer from MorvaneLastErrorText back
// to MorvaneReportFailure.
void Store(MorvaneErrorCode code, std::string_view layer, std::string_view message, std::string_view text,
           std::int64_t offset, std::int64_t record) noexcept {
  LastFailure& f = t_failure;
  f.present = true;
  f.code = code;
  f.offset = offset;
  f.record = record;
  try {
    f.layer.assign(layer);
    f.message.assign(message);
    f.text.assign(text);
    f.outOfMemory = false;
  } catch (...) {
    // An assignment may fail after earlier ones succeeded, so all three strings are emptied rather
    // than left mixing two failures. Clearing allocates nothing. The original code and position
    // are given up, and the record now reports the memory shortage.
    f.layer.clear();
    f.message.clear();
    f.text.clear();
    f.outOfMemory = true;
    f.code = MORVANE_ERROR_OUT_OF_MEMORY;
    f.offset = f.record = -1;
  }
}

// If even these short strings cannot be stored, Store's own fallback leaves the same code and
// readers get the same fixed texts.
void StoreOutOfMemory() noexcept {
  Store(MORVANE_ERROR_OUT_OF_MEMORY, vistrelle::LayerName(Layer::Memory), kMemoryMessage, kMemoryText, -1, -1);
}

// Builds the text as layer name, colon, space, message. It is complete before Store touches the
// record, and running out of memory here is recorded in place of the failure itself.
void StoreComposed(Layer layer, MorvaneErrorCode code, std::string_view message) noexcept {
  try {
    const std::string_view name = vistrelle::LayerName(layer);
    std::string text;
    // The 2 counts the colon and the space, so the appends need no further allocation.
    text.reserve(name.size() + 2 + message.size());
    text.append(name).append(": ").append(message);
    Store(code, name, message, text, -1, -1);
  } catch (...) {
    StoreOutOfMemory();
  }
}

// Clamps instead of wrapping: a plain cast would turn UINT64_MAX into -1, which readers take as no
// offset.
std::int64_t ToSigned(std::uint64_t v) noexcept {
  return v > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(v);
}

// False for MORVANE_OK and for numbers that are no enumerator. A new error code must be added
// here, or MorvaneReportFailure will record it as internal.
bool IsCode(std::int32_t code) noexcept {
  switch (static_cast<MorvaneErrorCode>(code)) {
    case MORVANE_ERROR_BAD_ARGUMENT:
    case MORVANE_ERROR_WRONG_KIND:
    case MORVANE_ERROR_OUT_OF_RANGE:
    case MORVANE_ERROR_NOT_FOUND:
    case MORVANE_ERROR_BAD_HANDLE:
    case MORVANE_ERROR_OVER_LIMIT:
    case MORVANE_ERROR_OUT_OF_MEMORY:
    case MORVANE_ERROR_READ_ONLY:
    case MORVANE_ERROR_UNCONVERTIBLE:
    case MORVANE_ERROR_INTERNAL:
    case MORVANE_ERROR_DAMAGED_RESOURCES:
    case MORVANE_ERROR_DAMAGED_CONTAINER:
    case MORVANE_ERROR_DAMAGED_OBJECT_GRAPH:
    case MORVANE_ERROR_DAMAGED_IMAGE_SET:
    case MORVANE_ERROR_DAMAGED_CONFIG:
    case MORVANE_ERROR_DAMAGED_PNG: return true;
    case MORVANE_OK: break;
  }
  return false;
}

}  // namespace

void RecordFailure(Layer layer, MorvaneErrorCode code, std::string_view message) noexcept {
  StoreComposed(layer, code, message);
}

MorvaneErrorCode CodeOf(const vistrelle::Error& error) noexcept {
  // The limit is tested before the layer, so a PNG over a limit gives MORVANE_ERROR_OVER_LIMIT,
  // not MORVANE_ERROR_DAMAGED_PNG.
  if (error.overLimit()) return MORVANE_ERROR_OVER_LIMIT;
  switch (error.layer()) {
    case Layer::Resource: return MORVANE_ERROR_DAMAGED_RESOURCES;
    case Layer::Container: return MORVANE_ERROR_DAMAGED_CONTAINER;
    case Layer::ObjectGraph: return MORVANE_ERROR_DAMAGED_OBJECT_GRAPH;
    case Layer::ImageSet: return MORVANE_ERROR_DAMAGED_IMAGE_SET;
    case Layer::Config: return MORVANE_ERROR_DAMAGED_CONFIG;
    case Layer::Png: return MORVANE_ERROR_DAMAGED_PNG;
    default: return MORVANE_ERROR_INTERNAL;  // the other layers never throw inside the converter
  }
}

// Unlike StoreComposed, this takes the full text from the error's what() and keeps its offset and
// record.
void RecordFormatError(const vistrelle::Error& e) noexcept {
  Store(CodeOf(e), vistrelle::LayerName(e.layer()), e.detail(), e.what(), e.offset() ? ToSigned(*e.offset()) : -1,
        e.record() ? *e.record() : -1);
}

void RecordCurrentException() noexcept {
  try {
    // Rethrows the current exception to sort it by type; with none in flight this would end the
    // process. The memory handlers must stay ahead of std::exception, their base class, or they
    // would never be reached.
    throw;
  } catch (const vistrelle::Error& e) {
    RecordFormatError(e);
  } catch (const std::bad_alloc&) {
    StoreOutOfMemory();
  } catch (const std::length_error&) {
    // A size no container can hold: memory, as a host would read it.
    StoreOutOfMemory();
  } catch (const std::exception& e) {
    // The libraries throw only vistrelle::Error and std::bad_alloc; anything
    // else is a fault of the converter's own.
    StoreComposed(Layer::Converter, MORVANE_ERROR_INTERNAL, e.what());
  } catch (...) {
    StoreComposed(Layer::Converter, MORVANE_ERROR_INTERNAL, "unknown failure");
  }
}

}  // namespace morvane::detail

using morvane::detail::t_failure;

extern "C" {

MORVANE_API const char* MorvaneVersion(void) { return MORVANE_VERSION_TEXT; }

MORVANE_API std::uint32_t MorvaneVersionNumber(void) { return MORVANE_VERSION_NUMBER; }

// The result is a string literal, never null and not to be freed. Numbers outside the enumeration
// fall through to the last return.
MORVANE_API const char* MorvaneErrorName(std::int32_t code) {
  switch (static_cast<MorvaneErrorCode>(code)) {
    case MORVANE_OK: return "no failure";
    case MORVANE_ERROR_BAD_ARGUMENT: return "bad argument";
    case MORVANE_ERROR_WRONG_KIND: return "value of the wrong kind";
    case MORVANE_ERROR_OUT_OF_RANGE: return "out of range";
    case MORVANE_ERROR_NOT_FOUND: return "not found";
    case MORVANE_ERROR_BAD_HANDLE: return "bad handle";
    case MORVANE_ERROR_OVER_LIMIT: return "over a limit";
    case MORVANE_ERROR_OUT_OF_MEMORY: return "out of memory";
    case MORVANE_ERROR_READ_ONLY: return "read-only";
    case MORVANE_ERROR_UNCONVERTIBLE: return "text the narrow encoding cannot take";
    case MORVANE_ERROR_INTERNAL: return "internal failure";
    case MORVANE_ERROR_DAMAGED_RESOURCES: return "damaged resource section";
    case MORVANE_ERROR_DAMAGED_CONTAINER: return "damaged package container";
    case MORVANE_ERROR_DAMAGED_OBJECT_GRAPH: return "damaged object-graph stream";
    case MORVANE_ERROR_DAMAGED_IMAGE_SET: return "damaged image set";
    case MORVANE_ERROR_DAMAGED_CONFIG: return "damaged config text";
    case MORVANE_ERROR_DAMAGED_PNG: return "damaged PNG data";
  }
  return "unknown error code";
}

// Returns 1 with the failure copied out, 0 when there is none, and -1 when the struct is unusable.
// The -1 case is not recorded, since that would overwrite the failure being asked for.
MORVANE_API int MorvaneLastErrorGet(MorvaneError* out) {
  if (!morvane::detail::CallerKnows(out, morvane::detail::kErrorFirstSize)) return -1;
  const auto& f = t_failure;
  if (!f.present) return 0;
  MorvaneError e{};
  e.code = f.code;
  e.layer = f.outOfMemory ? vistrelle::LayerName(vistrelle::Layer::Memory) : f.layer.c_str();
  e.message = f.outOfMemory ? morvane::detail::kMemoryMessage : f.message.c_str();
  e.text = f.outOfMemory ? morvane::detail::kMemoryText : f.text.c_str();
  e.offset = f.offset;
  e.record = f.record;
  morvane::detail::CopyToCaller(e, out);
  return 1;
}

// The code outlives a clear, so present has to be checked first.
MORVANE_API std::int32_t MorvaneLastErrorCode(void) { return t_failure.present ? t_failure.code : MORVANE_OK; }

MORVANE_API const char* MorvaneLastErrorText(void) {
  const auto& f = t_failure;
  if (!f.present) return "";
  return f.outOfMemory ? morvane::detail::kMemoryText : f.text.c_str();
}

// Only the flag drops. The strings stay as they are, so pointers fetched earlier still read the
// old failure.
MORVANE_API void MorvaneLastErrorClear(void) { t_failure.present = false; }

// Lets a host store a failure in the calling thread's record. A code that IsCode rejects,
// MORVANE_OK included, becomes MORVANE_ERROR_INTERNAL, so a reported failure never reads as
// success.
MORVANE_API void MorvaneReportFailure(std::int32_t code, const char* message) {
  morvane::detail::RecordFailure(vistrelle::Layer::Module,
                                 morvane::detail::IsCode(code) ? static_cast<MorvaneErrorCode>(code)
                                                               : MORVANE_ERROR_INTERNAL,
                                 message != nullptr ? message : "failure");
}

}  // extern "C"
