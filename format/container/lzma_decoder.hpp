#pragma once
// The LZMA decoders built into the container reader, for tests, fuzzers and
// benchmarks that hold them against each other (internal). DecompressPackage
// runs the first of BuiltLzmaDecoders().
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "format/container/container.hpp"
#include "common/error.hpp"

namespace vistrelle::detail {

enum class LzmaDecoder {
  Sdk,      // the LZMA SDK's decoder, with its x86-64 assembly where built with it
  Liblzma,  // liblzma's raw LZMA1 decoder
};

// Every decoder built in, the one DecompressPackage runs first.
std::span<const LzmaDecoder> BuiltLzmaDecoders() noexcept;
// "liblzma 5.4.1", "LZMA SDK 26.01, x86-64 assembly", ...
const char* DecoderName(LzmaDecoder decoder) noexcept;

// What the decoders must agree on when they refuse a package: the kind of
// refusal (the exact offset is part of it except for Data, where each decoder
// notices damage after its own amount of read-ahead).
enum class RefusalKind {
  Header,     // short, invalid properties, unsupported lc + lp
  SizeLimit,  // declared size, or size-less output, over the limit
  Data,       // data cut short or corrupt, end marker where none may be
  Trailing,   // bytes after the compressed data
};

class ContainerError : public Error {
 public:
  ContainerError(RefusalKind kind, const std::string& message, std::uint64_t offset)
      : Error(Layer::Container, message, offset), kind_(kind) {
    if (kind == RefusalKind::SizeLimit) MarkOverLimit();
  }
  RefusalKind kind() const noexcept { return kind_; }

 private:
  RefusalKind kind_;
};

// DecompressPackage with the given decoder; throws ContainerError. The
// decoder must be one of BuiltLzmaDecoders().
std::vector<std::uint8_t> DecompressPackageWith(LzmaDecoder decoder, std::span<const std::uint8_t> package,
                                                const DecompressOptions& options = {});

// Whether a sized package yields exactly `expected` under every check
// DecompressPackageWith(decoder) makes, decoded through a window of the
// dictionary's reach instead of into a whole copy. With `probeOneMore`, also
// whether its data would pass for one byte more (a range coder that ends with
// room for a free 0x00), which would let a size field one too large go unnoticed.
struct PackageCheck {
  bool yieldsExpected = false;
  bool passesForOneMore = false;
};
PackageCheck CheckPackageWith(LzmaDecoder decoder, std::span<const std::uint8_t> package,
                              std::span<const std::uint8_t> expected, bool probeOneMore);

// A package that may still be being written, so that it is checked as it
// grows. The bytes given out stay where they are while more are added.
class GrowingBytes {
 public:
  struct Grown {
    std::span<const std::uint8_t> bytes;  // every byte so far
    bool complete = false;                // no more will come
  };
  // Blocks until there are more than `have` bytes or no more will come.
  virtual Grown WaitBeyond(std::size_t have) = 0;

 protected:
  ~GrowingBytes() = default;
};
// CheckPackageWith over a package as it is written; the result is the same
// as over the finished package.
PackageCheck CheckPackageWith(LzmaDecoder decoder, GrowingBytes& package, std::span<const std::uint8_t> expected,
                              bool probeOneMore);

}  // namespace vistrelle::detail
