#pragma once
// Resource streams (internal). A stream over bytes it can show in place lets
// the converter decode without copying them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "morvane/morvane.h"

struct MorvaneStream {
  MorvaneStream() = default;
  MorvaneStream(const MorvaneStream&) = delete;
  MorvaneStream& operator=(const MorvaneStream&) = delete;
  virtual ~MorvaneStream() = default;

  virtual std::size_t Read(void* buffer, std::size_t count) = 0;
  virtual bool Seek(std::uint64_t position) = 0;
  virtual std::uint64_t Length() const = 0;
  virtual std::uint64_t Position() const = 0;
  // The bytes from the position to the end, when the stream holds them in
  // memory for at least its own lifetime; none otherwise.
  virtual std::optional<std::span<const std::uint8_t>> InPlace() const { return std::nullopt; }
};

namespace morvane::detail {

// A read-only stream over borrowed bytes.
class MemoryStream final : public MorvaneStream {
 public:
  explicit MemoryStream(std::span<const std::uint8_t> bytes) noexcept : bytes_(bytes) {}

  std::size_t Read(void* buffer, std::size_t count) override;
  bool Seek(std::uint64_t position) override;
  std::uint64_t Length() const override { return bytes_.size(); }
  std::uint64_t Position() const override { return position_; }
  std::optional<std::span<const std::uint8_t>> InPlace() const override { return bytes_.subspan(position_); }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

// A stream's bytes from its position to its end: in place when the stream
// holds them in memory, else read into a buffer of their own. Leaves the
// stream at its end.
class StreamBytes {
 public:
  explicit StreamBytes(MorvaneStream& stream);
  std::span<const std::uint8_t> bytes() const noexcept { return bytes_; }

 private:
  std::vector<std::uint8_t> owned_;
  std::span<const std::uint8_t> bytes_;
};

}  // namespace morvane::detail
