// The LZMA SDK's decoder behind the container reader. It decodes straight
// into the output, which is then its whole history: besides the output it
// holds only its probability tables (16 KiB for lc + lp = 3).
#include <LzmaDec.h>

#include <algorithm>
#include <new>
#include <string>

#include "format/container/lzma_backend.hpp"
#include "common/error.hpp"

namespace vistrelle::detail {
namespace {

// The SDK's allocator interface over CountingAllocator.
struct SdkAllocator {
  ISzAlloc vtable;
  CountingAllocator* counting;

  static void* Alloc(ISzAllocPtr self, size_t size) {
    return reinterpret_cast<const SdkAllocator*>(self)->counting->Allocate(size);
  }
  static void Free(ISzAllocPtr self, void* address) {
    reinterpret_cast<const SdkAllocator*>(self)->counting->Release(address);
  }
};

// liblzma keeps its history in whole blocks of 16 bytes and lets a match
// reach as far back as that history holds, so a declared dictionary that is
// not a multiple of 16 reaches up to 15 bytes further there. The SDK reaches
// exactly as far as declared; it is given liblzma's reach so that the two
// refuse the same packages.
UInt32 ReachOf(std::uint32_t declared) {
  const std::uint64_t reach = (std::max<std::uint64_t>(declared, 4096) + 15) & ~std::uint64_t{15};
  return static_cast<UInt32>(std::min<std::uint64_t>(reach, UINT32_MAX));
}

// One decoder over caller-provided output; frees its tables when done.
class Decoder {
 public:
  Decoder(const ContainerHeader& header, CountingAllocator& counting)
      : allocator_{{&SdkAllocator::Alloc, &SdkAllocator::Free}, &counting} {
    LzmaDec_CONSTRUCT(&dec_);
    const Byte props[LZMA_PROPS_SIZE] = {
        header.properties, static_cast<Byte>(header.dictionarySize), static_cast<Byte>(header.dictionarySize >> 8),
        static_cast<Byte>(header.dictionarySize >> 16), static_cast<Byte>(header.dictionarySize >> 24)};
    const SRes res = LzmaDec_AllocateProbs(&dec_, props, LZMA_PROPS_SIZE, &allocator_.vtable);
    if (res == SZ_ERROR_MEM) throw std::bad_alloc();
    // The reader has checked the properties byte.
    if (res != SZ_OK) throw Error(Layer::Container, "the LZMA SDK refused the checked properties", 0);
    dec_.prop.dicSize = ReachOf(header.dictionarySize);
    LzmaDec_Init(&dec_);
  }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
  ~Decoder() { LzmaDec_FreeProbs(&dec_, &allocator_.vtable); }

  // Points the decoder at `out`, whose first produced() bytes are the output
  // so far (and so the history).
  void Output(std::span<std::uint8_t> out) noexcept {
    dec_.dic = out.data();
    dec_.dicBufSize = out.size();
  }
  std::uint64_t produced() const noexcept { return dec_.dicPos; }
  // Where the next byte goes in a window used as a ring: back to its start once full.
  std::size_t position() noexcept {
    if (dec_.dicPos == dec_.dicBufSize) dec_.dicPos = 0;
    return dec_.dicPos;
  }

  // Decodes until the output is full, the input runs out, or the data ends
  // with an end marker.
  SRes Run(std::span<const std::uint8_t> in, std::uint64_t& consumed, ELzmaStatus& status) {
    return RunTo(dec_.dicBufSize, in, consumed, status);
  }
  // Run, stopping once the output reaches `limit` (within the window).
  SRes RunTo(SizeT limit, std::span<const std::uint8_t> in, std::uint64_t& consumed, ELzmaStatus& status) {
    SizeT length = in.size() - static_cast<std::size_t>(consumed);
    const SRes res = LzmaDec_DecodeToDic(&dec_, limit, in.data() + consumed, &length, LZMA_FINISH_ANY, &status);
    consumed += length;
    // SZ_ERROR_FAIL is the SDK's own inconsistency, never the data's.
    if (res != SZ_OK && res != SZ_ERROR_DATA)
      throw Error(Layer::Container, "the LZMA SDK decoder failed (code " + std::to_string(res) + ")",
                  kContainerHeaderSize + consumed);
    return res;
  }

 private:
  SdkAllocator allocator_;
  CLzmaDec dec_;
};

}  // namespace

LzmaRun SdkDecodeSized(const ContainerHeader& header, std::span<const std::uint8_t> data,
                       std::vector<std::uint8_t>& out, CountingAllocator& allocator) {
  const std::uint64_t declared = header.uncompressedSize;
  Decoder decoder(header, allocator);
  LzmaRun run;
  ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
  SRes res = SZ_OK;
  // Each pass fills the buffer or stops; a full buffer short of the declared
  // size grows and decoding goes on (a match cut at the buffer's end resumes).
  do {
    out.resize(GrownSizedBuffer(out.size(), declared, data.size()));
    decoder.Output(out);
    res = decoder.Run(data, run.consumed, status);
    run.produced = decoder.produced();
  } while (res == SZ_OK && run.produced == out.size() && out.size() < declared &&
           status != LZMA_STATUS_FINISHED_WITH_MARK && status != LZMA_STATUS_NEEDS_MORE_INPUT);
  if (res == SZ_ERROR_DATA) {
    run.end = LzmaEnd::Corrupt;
  } else if (status == LZMA_STATUS_NEEDS_MORE_INPUT) {
    run.end = LzmaEnd::Truncated;
  } else if (status == LZMA_STATUS_MAYBE_FINISHED_WITHOUT_MARK && run.produced == declared) {
    // The output is full, no match runs on past it and the range coder is at 0.
    run.end = LzmaEnd::Done;
  } else {
    // An end marker (never allowed with a declared size), or a full output
    // with a match running on past it or the range coder not at 0.
    run.end = LzmaEnd::Corrupt;
  }
  return run;
}

LzmaRun SdkDecodeToMarker(const ContainerHeader& header, std::span<const std::uint8_t> data,
                          std::vector<std::uint8_t>& out, std::uint64_t limit, CountingAllocator& allocator) {
  Decoder decoder(header, allocator);
  LzmaRun run;
  for (;;) {
    if (decoder.produced() == out.size()) {
      out.resize(GrownMarkerBuffer(out.size(), limit));
      decoder.Output(out);
    }
    ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
    const SRes res = decoder.Run(data, run.consumed, status);
    run.produced = decoder.produced();
    if (run.produced > limit) {
      run.end = LzmaEnd::OverLimit;
      return run;
    }
    if (res == SZ_ERROR_DATA) {
      run.end = LzmaEnd::Corrupt;
      return run;
    }
    if (status == LZMA_STATUS_FINISHED_WITH_MARK) {
      run.end = LzmaEnd::Done;
      out.resize(static_cast<std::size_t>(run.produced));
      return run;
    }
    if (status == LZMA_STATUS_NEEDS_MORE_INPUT) {
      run.end = LzmaEnd::Truncated;
      return run;
    }
    // Otherwise the output is full (with or without the range coder at 0): grow it.
    if (run.produced != out.size())
      throw Error(Layer::Container, "the LZMA SDK decoder stopped early", kContainerHeaderSize + run.consumed);
  }
}

SizedCheck SdkCheckSized(const ContainerHeader& header, GrowingData& in, std::span<const std::uint8_t> expected,
                         bool probeOneMore) {
  CountingAllocator allocator;
  Decoder decoder(header, allocator);
  // The window is the history the data may reach back into, or the whole
  // output (and the probed byte) where that is less.
  const std::uint64_t whole = std::uint64_t{expected.size()} + 1;
  std::vector<std::uint8_t> window(static_cast<std::size_t>(std::min<std::uint64_t>(ReachOf(header.dictionarySize),
                                                                                    whole)));
  decoder.Output(window);
  SizedCheck check;
  std::uint64_t consumed = 0;
  std::uint64_t produced = 0;
  ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
  bool complete = false;
  std::span<const std::uint8_t> data = in.Wait(0, complete);
  // Decodes up to `target` bytes, comparing those within `expected`; false
  // where the data is refused or runs out first.
  const auto decodeTo = [&](std::uint64_t target) {
    // At least one pass: an empty output still has the range coder's start and end to check.
    do {
      const std::size_t start = decoder.position();
      const SizeT limit = static_cast<SizeT>(std::min<std::uint64_t>(window.size(), start + (target - produced)));
      if (decoder.RunTo(limit, data, consumed, status) != SZ_OK) return false;
      const std::size_t end = static_cast<std::size_t>(decoder.produced());
      const std::size_t compared = static_cast<std::size_t>(
          std::min<std::uint64_t>(end - start, expected.size() - std::min<std::uint64_t>(produced, expected.size())));
      if (!std::equal(window.begin() + static_cast<std::ptrdiff_t>(start),
                      window.begin() + static_cast<std::ptrdiff_t>(start + compared),
                      expected.begin() + static_cast<std::ptrdiff_t>(produced))) {
        return false;
      }
      produced += end - start;
      if (status == LZMA_STATUS_FINISHED_WITH_MARK) return false;
      if (status == LZMA_STATUS_NEEDS_MORE_INPUT) {
        // Data still being written is waited for; data that is all there has run out.
        if (complete) return false;
        data = in.Wait(consumed, complete);
      }
    } while (produced < target);
    // As SdkDecodeSized ends: no match running on, the range coder at 0, and all input read.
    if (!complete) data = in.Wait(UINT64_MAX, complete);
    return status == LZMA_STATUS_MAYBE_FINISHED_WITHOUT_MARK && consumed == data.size();
  };
  check.matches = decodeTo(expected.size());
  // Decoding on by one byte is what a decoder told of one byte more does after the first.
  if (check.matches && probeOneMore) check.longerToo = decodeTo(whole);
  return check;
}

}  // namespace vistrelle::detail
