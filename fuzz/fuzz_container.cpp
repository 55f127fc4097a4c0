// DecompressPackage on arbitrary bytes: a Error is an expected outcome;
// anything else that escapes, a crash or a sanitizer report is a bug.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "format/container/container.hpp"
#include "common/error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> package(data, size);
  std::size_t peak = 0;
  const vistrelle::DecompressOptions options{.maxStreamSize = 16u << 20, .decoderPeakBytes = &peak};
  try {
    const std::vector<std::uint8_t> out = vistrelle::DecompressPackage(package, options);
    const vistrelle::ContainerHeader header = vistrelle::ReadContainerHeader(package);
    const bool sized = header.uncompressedSize != vistrelle::kUnknownSize;
    if (out.size() > options.maxStreamSize) __builtin_trap();
    if (sized && out.size() != header.uncompressedSize) __builtin_trap();
    if (peak == 0) __builtin_trap();
  } catch (const vistrelle::Error&) {
  }
  return 0;
}
