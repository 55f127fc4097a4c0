// Resource streams: the lookup by exact name in a module's resource section
// and the read-only stream over one resource's bytes.
#include "stream.hpp"

#include <algorithm>
#include <new>
#include <cstring>

#include "failure.hpp"
#include "format/resource_section/resource_section.hpp"

namespace morvane::detail {

// Copies at most what is left and advances by that much. With 10 bytes, position 8 and count 5 it
// copies 2 and returns 2; the next call returns 0, which is how the end shows. The subtraction
// cannot wrap, because Seek and Read keep position_ at or below the size.
std::size_t MemoryStream::Read(void* buffer, std::size_t count) {
  const std::size_t n = std::min(count, bytes_.size() - position_);
  // An empty stream may have a null data pointer, and memcpy must not be given one even for a
  // length of 0.
  if (n != 0) std::memcpy(buffer, bytes_.data() + position_, n);
  position_ += n;
  return n;
}

// The end itself is a valid position: with 10 bytes, 10 is accepted and 11 refused. The test comes
// before the cast, so a 64-bit value is not cut down to a valid one where size_t is narrower. A
// refused seek leaves the position as it was.
bool MemoryStream::Seek(std::uint64_t position) {
  if (position > bytes_.size()) return false;
  position_ = static_cast<std::size_t>(position);
  return true;
}

StreamBytes::StreamBytes(MorvaneStream& stream) {
  if (const auto view = stream.InPlace()) {
    bytes_ = *view;
    // Taking the view does not move the stream, so it is moved to the end here to match the
    // reading path below. The view was taken first and still starts at the old position.
    stream.Seek(stream.Length());
    return;
  }
  const std::uint64_t position = stream.Position();
  const std::uint64_t length = stream.Length();
  // Only saves reallocations: the loop below reads until it gets 0, whatever Length said. The
  // comparison keeps the subtraction from wrapping.
  if (length > position) owned_.reserve(static_cast<std::size_t>(length - position));
  std::uint8_t chunk[64 * 1024];
  for (;;) {
    const std::size_t n = stream.Read(chunk, sizeof chunk);
    if (n == 0) break;
    owned_.insert(owned_.end(), chunk, chunk + n);
  }
  // Set only after the last insert, since growth of owned_ may move its bytes and leave an earlier
  // span dangling.
  bytes_ = owned_;
}

namespace {

bool CheckStream(const MorvaneStream* stream) noexcept {
  if (stream != nullptr) return true;
  RecordFailure(Layer::Stream, MORVANE_ERROR_BAD_ARGUMENT, "no stream");
  return false;
}

// The resource `name` names, or null with the reason in `status`.
MorvaneStream* OpenResource(const void* section, std::size_t size, const char* name, std::int32_t& status) {
  // A null section is accepted with size 0 and then searched as an empty one.
  if (name == nullptr || (section == nullptr && size != 0)) {
    status = MORVANE_ERROR_BAD_ARGUMENT;
    RecordFailure(Layer::Lookup, MORVANE_ERROR_BAD_ARGUMENT,
                  name == nullptr ? "no resource name given" : "no resource section given");
    return nullptr;
  }
  try {
    const vistrelle::ResourceSection table({static_cast<const std::uint8_t*>(section), size});
    const vistrelle::ResourceEntry* entry = table.Find(name);
    if (entry == nullptr) {
      status = MORVANE_ERROR_NOT_FOUND;  // an absent resource is no failure: nothing is recorded
      return nullptr;
    }
    // The stream borrows entry->data without copying, so those bytes must outlive it.
    auto* stream = new MemoryStream(entry->data);
    status = MORVANE_OK;
    return stream;
  } catch (const vistrelle::Error& e) {
    // The exception does not get past Guarded in MorvaneResourceOpen, so the code is stored in
    // `status` before rethrowing.
    status = CodeOf(e);
    throw;
  } catch (const std::bad_alloc&) {
    status = MORVANE_ERROR_OUT_OF_MEMORY;
    throw;
  }
}

}  // namespace

}  // namespace morvane::detail

using morvane::detail::CheckStream;
using morvane::detail::Guarded;
using morvane::detail::Layer;
using morvane::detail::MemoryStream;
using morvane::detail::RecordFailure;

extern "C" {

MORVANE_API MorvaneStream* MorvaneResourceOpen(const void* section, std::size_t size, const char* name,
                                               std::int32_t* status) {
  std::int32_t why = MORVANE_ERROR_INTERNAL;  // whatever no branch below names
  MorvaneStream* stream =
      Guarded<MorvaneStream*>(nullptr, [&] { return morvane::detail::OpenResource(section, size, name, why); });
  // Written after Guarded returns, so the caller gets a status on failure too.
  if (status != nullptr) *status = why;
  return stream;
}

MORVANE_API MorvaneStream* MorvaneStreamOverMemory(const void* data, std::size_t size) {
  return Guarded<MorvaneStream*>(nullptr, [&]() -> MorvaneStream* {
    if (data == nullptr && size != 0) {
      RecordFailure(Layer::Stream, MORVANE_ERROR_BAD_ARGUMENT, "no bytes given for a non-empty stream");
      return nullptr;
    }
    // Nothing is copied: the caller's memory must stay valid until the stream is closed.
    return new MemoryStream({static_cast<const std::uint8_t*>(data), size});
  });
}

// Returns 1 for a read that ran, even at the end, where *read is 0; a return of 0 means failure.
MORVANE_API int MorvaneStreamReadBytes(MorvaneStream* stream, void* buffer, std::size_t count, std::size_t* read) {
  return Guarded(0, [&] {
    if (!CheckStream(stream)) return 0;
    if ((buffer == nullptr && count != 0) || read == nullptr) {
      RecordFailure(Layer::Stream, MORVANE_ERROR_BAD_ARGUMENT,
                    read == nullptr ? "no place for the count read" : "no buffer to read into");
      return 0;
    }
    *read = stream->Read(buffer, count);
    return 1;
  });
}

MORVANE_API int MorvaneStreamSeek(MorvaneStream* stream, std::uint64_t position) {
  return Guarded(0, [&] {
    if (!CheckStream(stream)) return 0;
    if (stream->Seek(position)) return 1;
    RecordFailure(Layer::Stream, MORVANE_ERROR_OUT_OF_RANGE, "seek beyond the end of the stream");
    return 0;
  });
}

// A result of 0 stands for an empty stream or a null one; only the null one records a failure.
MORVANE_API std::uint64_t MorvaneStreamLength(const MorvaneStream* stream) {
  return Guarded<std::uint64_t>(0, [&]() -> std::uint64_t { return CheckStream(stream) ? stream->Length() : 0; });
}

MORVANE_API std::uint64_t MorvaneStreamPosition(const MorvaneStream* stream) {
  return Guarded<std::uint64_t>(0, [&]() -> std::uint64_t { return CheckStream(stream) ? stream->Position() : 0; });
}

MORVANE_API std::size_t MorvaneStreamWrite(MorvaneStream* stream, const void*, std::size_t) {
  if (CheckStream(stream))
    RecordFailure(Layer::Stream, MORVANE_ERROR_READ_ONLY, "the stream is read-only; writing is refused");
  return 0;
}

MORVANE_API void MorvaneStreamClose(MorvaneStream* stream) { delete stream; }

}  // extern "C"
