// Resource streams: the lookup by exact name in a module's resource section
// and the read-only stream over one resource's bytes.
#include "stream.hpp"

#include <algorithm>
#include <cstring>
#include <utility>
#include <string_view>

#include "failure.hpp"
#include "vistrelle/resource_section.hpp"

namespace morvane::detail {

std::size_t MemoryStream::Read(void* buffer, std::size_t count) {
  const std::size_t n = std::min(count, bytes_.size() - position_);
  if (n != 0) std::memcpy(buffer, bytes_.data() + position_, n);
  position_ += n;
  return n;
}

bool MemoryStream::Seek(std::uint64_t position) {
  if (position > bytes_.size()) return false;
  position_ = static_cast<std::size_t>(position);
  return true;
}

StreamBytes::StreamBytes(MorvaneStream& stream) {
  if (const auto view = stream.InPlace()) {
    bytes_ = *view;
    stream.Seek(stream.Length());
    return;
  }
  const std::uint64_t position = stream.Position();
  const std::uint64_t length = stream.Length();
  if (length > position) owned_.reserve(static_cast<std::size_t>(length - position));
  std::uint8_t chunk[64 * 1024];
  for (;;) {
    const std::size_t n = stream.Read(chunk, sizeof chunk);
    if (n == 0) break;
    owned_.insert(owned_.end(), chunk, chunk + n);
  }
  bytes_ = owned_;
}

namespace {

thread_local bool t_lookupFailed = false;

bool CheckStream(const MorvaneStream* stream) noexcept {
  if (stream != nullptr) return true;
  RecordFailure("resource stream", "no stream");
  return false;
}

}  // namespace

bool TakeLookupFailure() noexcept { return std::exchange(t_lookupFailed, false); }

}  // namespace morvane::detail

using morvane::detail::CheckStream;
using morvane::detail::Guarded;
using morvane::detail::MemoryStream;
using morvane::detail::RecordFailure;

extern "C" {

MORVANE_API MorvaneStream* MorvaneResourceOpen(const void* section, std::size_t size, const char* name) {
  morvane::detail::t_lookupFailed = true;  // cleared below once the lookup has an answer
  return Guarded<MorvaneStream*>(nullptr, [&]() -> MorvaneStream* {
    if (name == nullptr) {
      RecordFailure("resource", "no resource name given");
      return nullptr;
    }
    if (section == nullptr && size != 0) {
      RecordFailure("resource", "no resource section given");
      return nullptr;
    }
    const vistrelle::ResourceSection table({static_cast<const std::uint8_t*>(section), size});
    const vistrelle::ResourceEntry* entry = table.Find(name);
    if (entry == nullptr) {
      morvane::detail::t_lookupFailed = false;
      return nullptr;  // an absent resource is no failure
    }
    auto* stream = new MemoryStream(entry->data);
    morvane::detail::t_lookupFailed = false;
    return stream;
  });
}

MORVANE_API MorvaneStream* MorvaneStreamOverMemory(const void* data, std::size_t size) {
  return Guarded<MorvaneStream*>(nullptr, [&]() -> MorvaneStream* {
    if (data == nullptr && size != 0) {
      RecordFailure("resource stream", "no bytes given for a non-empty stream");
      return nullptr;
    }
    return new MemoryStream({static_cast<const std::uint8_t*>(data), size});
  });
}

MORVANE_API std::size_t MorvaneStreamRead(MorvaneStream* stream, void* buffer, std::size_t count) {
  return Guarded<std::size_t>(0, [&]() -> std::size_t {
    if (!CheckStream(stream)) return 0;
    if (buffer == nullptr && count != 0) {
      RecordFailure("resource stream", "no buffer to read into");
      return 0;
    }
    return stream->Read(buffer, count);
  });
}

MORVANE_API int MorvaneStreamSeek(MorvaneStream* stream, std::uint64_t position) {
  return Guarded(0, [&] {
    if (!CheckStream(stream)) return 0;
    if (stream->Seek(position)) return 1;
    RecordFailure("resource stream", "seek beyond the end of the stream");
    return 0;
  });
}

MORVANE_API std::uint64_t MorvaneStreamLength(const MorvaneStream* stream) {
  return Guarded<std::uint64_t>(0, [&]() -> std::uint64_t { return CheckStream(stream) ? stream->Length() : 0; });
}

MORVANE_API std::uint64_t MorvaneStreamPosition(const MorvaneStream* stream) {
  return Guarded<std::uint64_t>(0, [&]() -> std::uint64_t { return CheckStream(stream) ? stream->Position() : 0; });
}

MORVANE_API std::size_t MorvaneStreamWrite(MorvaneStream* stream, const void*, std::size_t) {
  if (CheckStream(stream)) RecordFailure("resource stream", "the stream is read-only; writing is refused");
  return 0;
}

MORVANE_API void MorvaneStreamClose(MorvaneStream* stream) { delete stream; }

}  // extern "C"
