// Both LZMA decoders behind the container reader on the same bytes. They must
// agree on the verdict, on the output, and on every refusal's kind; on its
// offset too, except within the data, where each notices damage (or, without
// a declared size, output past the limit) after its own amount of read-ahead;
// both must still place it inside the package.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "format/container/container.hpp"
#include "format/container/lzma_decoder.hpp"

namespace {

using vistrelle::detail::ContainerError;
using vistrelle::detail::LzmaDecoder;
using vistrelle::detail::RefusalKind;

struct Verdict {
  std::optional<std::vector<std::uint8_t>> output;
  RefusalKind kind = RefusalKind::Header;
  std::uint64_t offset = 0;
};

Verdict Decode(LzmaDecoder decoder, std::span<const std::uint8_t> package) {
  // Small, so that runs declaring large sizes stay quick; the limit is the
  // same rule at any size.
  const vistrelle::DecompressOptions options{.maxStreamSize = 1u << 20};
  Verdict v;
  try {
    v.output = vistrelle::detail::DecompressPackageWith(decoder, package, options);
  } catch (const ContainerError& e) {
    v.kind = e.kind();
    if (!e.offset()) __builtin_trap();
    v.offset = *e.offset();
  }
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> package(data, size);
  const Verdict sdk = Decode(LzmaDecoder::Sdk, package);
  const Verdict liblzma = Decode(LzmaDecoder::Liblzma, package);
  if (sdk.output.has_value() != liblzma.output.has_value()) __builtin_trap();
  if (sdk.output) {
    if (*sdk.output != *liblzma.output) __builtin_trap();
    return 0;
  }
  if (sdk.kind != liblzma.kind) __builtin_trap();
  // The size field all ones: the size-less form (read raw, since the header
  // may be one the reader refuses).
  const bool sizeless = size >= vistrelle::kContainerHeaderSize &&
                        std::all_of(data + 5, data + 13, [](std::uint8_t b) { return b == 0xFF; });
  if (sdk.kind == RefusalKind::Data || (sdk.kind == RefusalKind::SizeLimit && sizeless)) {
    for (const Verdict* v : {&sdk, &liblzma}) {
      if (v->offset < vistrelle::kContainerHeaderSize || v->offset > size) __builtin_trap();
    }
  } else if (sdk.offset != liblzma.offset) {
    __builtin_trap();
  }
  return 0;
}
