#pragma once
// The package container as this toolkit writes it.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace vistrelle {

// Writes the container as this toolkit stores it: properties 0x5D, an 8 MiB
// dictionary, the exact size and no end marker, through the LZMA SDK's
// encoder where the build has it, else liblzma's. Every package is decoded
// again by each LZMA decoder built in, under the reader's checks, before it is
// returned (streamed through a window of the dictionary's size, never a whole
// second copy); one that does not yield the stream is an error. Encoder
// settings are varied until the data no longer also decodes as one byte
// longer (the range coder can end with room for a free 0x00), so that a size
// field one too large is refused; if no setting achieves that, the first
// encoding is returned.
// Up to `concurrent` settings are encoded at once; the bytes are the same for
// any value. 0 chooses from the idle cores and memory: at most
// kDefaultConcurrentEncodings, and only as many settings as fit in 128 MiB
// plus the stream's size, each holding an encoder (up to about 93 MiB), its
// package and its check's windows (in practice: streams below about 3 MB).
// Two: the first retry costs no wall time, while every extra encoder slows the
// others a little (they share the cache) when the first setting passes.
inline constexpr unsigned kDefaultConcurrentEncodings = 2;
std::vector<std::uint8_t> CompressPackage(std::span<const std::uint8_t> stream, unsigned concurrent = 0);

// A stream handed to CompressPackage while it is still being made: its maker
// appends bytes and then finishes or abandons it, and the encoder reads them
// as they come, so that encoding need not wait for the last frame.
class GrowingStream {
 public:
  GrowingStream() = default;
  GrowingStream(const GrowingStream&) = delete;
  GrowingStream& operator=(const GrowingStream&) = delete;

  // The maker's side. Reserve: room for the `size` bytes the stream will
  // not exceed, as a rule, so that neither it nor the package grows by
  // copying (untouched room costs no memory).
  void Reserve(std::size_t size);
  void Append(std::span<const std::uint8_t> bytes);
  void Finish();
  // The stream will not be completed: the compression stops and yields nothing.
  void Abandon();
  // Once finished and no longer read: the whole stream.
  std::vector<std::uint8_t> Take() { return std::move(bytes_); }

  // The reader's side. Blocks until the stream holds more than `size` bytes
  // or no more will come.
  struct State {
    std::size_t size = 0;
    bool complete = false;
    bool abandoned = false;
  };
  State WaitBeyond(std::size_t size);
  // Copies up to `n` bytes from `offset`, blocking until there are some;
  // 0 at the end, false once abandoned.
  bool Read(std::size_t offset, std::uint8_t* to, std::size_t& n);
  std::size_t reserved();
  // The whole stream, once complete (it does not move from then on).
  std::span<const std::uint8_t> bytes() const noexcept { return bytes_; }

 private:
  std::mutex mutex_;
  std::condition_variable grown_;
  std::vector<std::uint8_t> bytes_;
  bool complete_ = false;
  bool abandoned_ = false;
};

// CompressPackage over a stream still being made, with the same bytes as over
// the finished stream. With the LZMA SDK's encoder, the first setting starts
// once the stream holds more than a dictionary's worth (from then on the
// stream's size no longer changes the encoder's tables), the checks once the
// stream is complete, and any retry runs on the complete stream. Nothing where
// nothing was encoded: the stream was abandoned, or finished within a
// dictionary's worth, or the build has liblzma's encoder; the caller then
// compresses the finished stream itself.
std::optional<std::vector<std::uint8_t>> CompressGrowingPackage(GrowingStream& stream);

// The LZMA encoder CompressPackage runs, chosen when the library was built,
// with its version (for `vistrelle --version`).
const char* LzmaEncoderName() noexcept;

}  // namespace vistrelle
