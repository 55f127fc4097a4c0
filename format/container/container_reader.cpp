/*
 * Unpacks an LZMA-alone package, or checks that one yields expected bytes. DecompressPackageWith
 * reads the header, lets CheckedData refuse what needs no decoding, runs the chosen decoder in its
 * sized or end-marker form, and then refuses a bad end or leftover input. CheckPackageWith makes
 * the same early checks but answers with a PackageCheck where those refuse. Reported offsets count
 * from the start of the package, so the header size is added to positions within the compressed
 * data.
 */
#include "format/container/container.hpp"

#include <lzma.h>

#include <algorithm>
#include <array>
#include <string>

#include "format/container/lzma_backend.hpp"
#include "common/bytes.hpp"
#include "format/container/counting_allocator.hpp"
#include "format/container/lzma_decoder.hpp"
#include "common/error.hpp"

namespace vistrelle {
namespace {

using detail::ContainerError;
using detail::LzmaDecoder;
using detail::LzmaEnd;
using detail::LzmaRun;
using detail::RefusalKind;

// Header field offsets.
constexpr std::uint64_t kPropertiesOffset = 0;
constexpr std::uint64_t kDictionaryOffset = 1;
// The size fills bytes 5 to 12, which completes the 13-byte header: 1 + 4 + 8.
constexpr std::uint64_t kSizeOffset = 5;

// The byte packs (pb * 5 + lp) * 9 + lc, so the largest is (4 * 5 + 4) * 9 + 8 = 224.
constexpr std::uint8_t kMaxProperties = 224;  // lc 8, lp 4, pb 4
// Valid in the format, but liblzma (like several other decoders) stops at 4.
constexpr unsigned kMaxLcPlusLp = LZMA_LCLP_MAX;

#if VISTRELLE_HAVE_LZMA_SDK && VISTRELLE_LZMA_DEFAULT_SDK
// The first entry is the default that DecompressPackage and LzmaDecoderName take through front(),
// so the order matters and the array must not be empty.
constexpr std::array kBuilt = {LzmaDecoder::Sdk, LzmaDecoder::Liblzma};
#elif VISTRELLE_HAVE_LZMA_SDK
constexpr std::array kBuilt = {LzmaDecoder::Liblzma, LzmaDecoder::Sdk};
#else
constexpr std::array kBuilt = {LzmaDecoder::Liblzma};
#endif

[[noreturn]] void Fail(RefusalKind kind, const std::string& message, std::uint64_t offset) {
  throw ContainerError(kind, message, offset);
}

std::string Num(std::uint64_t v) { return std::to_string(v); }

// Turns a run that did not end as expected into its report, at the input
// position the decoder reached.
[[noreturn]] void FailRun(const LzmaRun& run, const ContainerHeader& header, std::uint64_t limit) {
  // run.consumed counts from the start of the compressed data: 100 bytes consumed means offset 113
  // in the package.
  const std::uint64_t where = kContainerHeaderSize + run.consumed;
  const bool sized = header.uncompressedSize != kUnknownSize;
  const std::string produced =
      sized ? Num(run.produced) + " of " + Num(header.uncompressedSize) + " bytes" : Num(run.produced) + " bytes";
  switch (run.end) {
    case LzmaEnd::Truncated:
      Fail(RefusalKind::Data,
           sized ? "compressed data ends after " + produced
                 : "compressed data ends after " + produced + " without an end marker",
           where);
    case LzmaEnd::OverLimit:
      Fail(RefusalKind::SizeLimit, "output without a declared size exceeds the limit of " + Num(limit) + " bytes",
           where);
    case LzmaEnd::Corrupt:
    // The caller sends no finished run here. The case shares the report below, so that the
    // function cannot return, as [[noreturn]] requires.
    case LzmaEnd::Done: break;
  }
  Fail(RefusalKind::Data, "corrupt compressed data after " + produced, where);
}

// For a declared size. In a build without the SDK, `decoder` has no effect and liblzma runs.
LzmaRun RunSized(LzmaDecoder decoder, const ContainerHeader& header, std::span<const std::uint8_t> data,
                 std::vector<std::uint8_t>& out, detail::CountingAllocator& allocator) {
#if VISTRELLE_HAVE_LZMA_SDK
  if (decoder == LzmaDecoder::Sdk) return detail::SdkDecodeSized(header, data, out, allocator);
#endif
  (void)decoder;
  return detail::LiblzmaDecodeSized(header, data, out, allocator);
}

LzmaRun RunToMarker(LzmaDecoder decoder, const ContainerHeader& header, std::span<const std::uint8_t> data,
                    std::vector<std::uint8_t>& out, std::uint64_t limit, detail::CountingAllocator& allocator) {
#if VISTRELLE_HAVE_LZMA_SDK
  if (decoder == LzmaDecoder::Sdk) {
    return detail::SdkDecodeToMarker(header, data, out, limit, allocator);
  }
#endif
  (void)decoder;
  return detail::LiblzmaDecodeToMarker(header, data, out, limit, allocator);
}

}  // namespace

namespace detail {

// Undoes the packing of the properties byte. For 0x5D, which is 93: lc is 93 % 9 = 3, lp is 10 % 5
// = 0 and pb is 93 / 45 = 2. ReadContainerHeader has already refused bytes above 224, which keeps
// pb at 4 or less.
LzmaModel ModelOf(std::uint8_t properties) noexcept {
  return {properties % 9u, properties / 9u % 5u, properties / 45u};
}

std::span<const LzmaDecoder> BuiltLzmaDecoders() noexcept { return kBuilt; }

const char* DecoderName(LzmaDecoder decoder) noexcept {
#if VISTRELLE_HAVE_LZMA_SDK
  if (decoder == LzmaDecoder::Sdk) return VISTRELLE_LZMA_SDK_NAME;
#endif
  (void)decoder;
  // Static, so that the returned pointer stays valid after the call; the string is built once, on
  // first use.
  static const std::string liblzma = std::string("liblzma ") + lzma_version_string();
  return liblzma.c_str();
}

namespace {

// The checks made before anything is decoded, for both forms; the compressed data.
std::span<const std::uint8_t> CheckedData(const ContainerHeader& header, std::span<const std::uint8_t> package,
                                          std::uint64_t limit) {
  const LzmaModel model = ModelOf(header.properties);
  // Narrower than the header check: byte 21 is valid there, but gives lc 3 and lp 2, and their sum
  // of 5 is refused here.
  if (model.lc + model.lp > kMaxLcPlusLp) {
    Fail(RefusalKind::Header,
         "properties byte " + Num(header.properties) + " gives lc + lp = " + Num(model.lc + model.lp) +
             ", more than the supported " + Num(kMaxLcPlusLp),
         kPropertiesOffset);
  }
  const bool sized = header.uncompressedSize != kUnknownSize;
  // kUnknownSize is the largest 64-bit value and would fail this test against any lower limit, so
  // the size-less form is left out; its limit is applied during the run.
  if (sized && header.uncompressedSize > limit) {
    Fail(RefusalKind::SizeLimit,
         "declared uncompressed size " + Num(header.uncompressedSize) + " exceeds the limit of " + Num(limit) +
             " bytes",
         kSizeOffset);
  }
  // Needs at least 13 bytes, so ReadContainerHeader must have accepted the package first.
  const std::span<const std::uint8_t> data = package.subspan(kContainerHeaderSize);
  // Each decoder refuses this after its own amount of read-ahead; here it is
  // refused where it stands.
  if (!data.empty() && data[0] != 0x00) {
    Fail(RefusalKind::Data, "compressed data starts with " + Num(data[0]) + ", not 0", kContainerHeaderSize);
  }
  return data;
}

// The most output a reader takes when told `maxStreamSize`: it must fit a
// vector, with one byte to spare for the size-less form.
std::uint64_t OutputLimit(std::uint64_t maxStreamSize) {
  return std::min<std::uint64_t>(maxStreamSize, std::vector<std::uint8_t>().max_size() - 1);
}

}  // namespace

std::vector<std::uint8_t> DecompressPackageWith(LzmaDecoder decoder, std::span<const std::uint8_t> package,
                                                const DecompressOptions& options) {
  const ContainerHeader header = ReadContainerHeader(package);
  const bool sized = header.uncompressedSize != kUnknownSize;
  const std::uint64_t limit = OutputLimit(options.maxStreamSize);
  const std::span<const std::uint8_t> data = CheckedData(header, package, limit);

  CountingAllocator allocator;
  std::vector<std::uint8_t> out;
  LzmaRun run;
  if (sized) {
    run = RunSized(decoder, header, data, out, allocator);
  } else {
    run = RunToMarker(decoder, header, data, out, limit, allocator);
  }
  // Comes before the test for leftover input, since unread bytes after a failed run are no
  // trailing data and would hide the real cause.
  if (run.end != LzmaEnd::Done) FailRun(run, header, limit);
  // With 100 bytes of data and 98 consumed, the report says that 2 bytes follow, at offset 111.
  if (run.consumed != data.size()) {
    const std::uint64_t rest = data.size() - run.consumed;
    Fail(RefusalKind::Trailing, Num(rest) + (rest == 1 ? " byte follows" : " bytes follow") + " the compressed data",
         kContainerHeaderSize + run.consumed);
  }
  // Reached only when nothing was refused, so the caller's value stays untouched on failure.
  if (options.decoderPeakBytes != nullptr) *options.decoderPeakBytes = allocator.peak();
  return out;
}

// Compares the package's output with `expected` while the package may still be arriving. With
// probeOneMore it also asks whether the same data would pass under a declared size one byte
// larger.
PackageCheck CheckPackageWith(LzmaDecoder decoder, GrowingBytes& package, std::span<const std::uint8_t> expected,
                              bool probeOneMore) {
  PackageCheck check;
  ContainerHeader header;
  // The header and the first data byte, or all there will be.
  const GrowingBytes::Grown start = package.WaitBeyond(kContainerHeaderSize);
  try {
    header = ReadContainerHeader(start.bytes);
    (void)CheckedData(header, start.bytes, OutputLimit(UINT64_MAX));
  } catch (const ContainerError&) {
    // A header that is short, invalid or unsupported is an answer here, not an error: the check is
    // returned as constructed.
    return check;
  }
  // Settles a wrong size before any decoding. It also turns away the size-less form, whose
  // kUnknownSize matches no real length.
  if (header.uncompressedSize != expected.size()) return check;
  GrowingData data(package);
#if VISTRELLE_HAVE_LZMA_SDK
  if (decoder == LzmaDecoder::Sdk) {
    // The SDK path answers both questions in one call, while liblzma below needs a second run for
    // the larger size.
    const SizedCheck sdk = SdkCheckSized(header, data, expected, probeOneMore);
    return {sdk.matches, sdk.longerToo};
  }
#endif
  (void)decoder;
  check.yieldsExpected = LiblzmaCheckSized(header, data, expected, expected.size());
  if (check.yieldsExpected && probeOneMore) {
    // Widened before adding 1, so that the sum is not computed in a narrower size_t.
    check.passesForOneMore = LiblzmaCheckSized(header, data, expected, std::uint64_t{expected.size()} + 1);
  }
  return check;
}

namespace {

// A package that is all there.
class CompleteBytes final : public GrowingBytes {
 public:
  explicit CompleteBytes(std::span<const std::uint8_t> bytes) noexcept : bytes_(bytes) {}
  // The requested count is ignored: the whole package is handed over at once, marked as final,
  // since no more will come.
  Grown WaitBeyond(std::size_t) override { return {bytes_, true}; }

 private:
  std::span<const std::uint8_t> bytes_;
};

}  // namespace

PackageCheck CheckPackageWith(LzmaDecoder decoder, std::span<const std::uint8_t> package,
                              std::span<const std::uint8_t> expected, bool probeOneMore) {
  // Wraps the complete package so that both overloads share one implementation; the wrapper only
  // borrows the bytes and lives for the call.
  CompleteBytes bytes(package);
  return CheckPackageWith(decoder, bytes, expected, probeOneMore);
}

}  // namespace detail

ContainerHeader ReadContainerHeader(std::span<const std::uint8_t> package) {
  // Must precede the reads below, which use fixed offsets up to byte 12. The reported offset is
  // the package's size, where the bytes ran out.
  if (package.size() < kContainerHeaderSize) {
    Fail(RefusalKind::Header,
         "package is " + Num(package.size()) + " bytes, shorter than its " + Num(kContainerHeaderSize) + "-byte header",
         package.size());
  }
  ContainerHeader header;
  header.properties = package[kPropertiesOffset];
  if (header.properties > kMaxProperties) {
    Fail(RefusalKind::Header, "properties byte " + Num(header.properties) + " is invalid (valid bytes are 0 to 224)",
         kPropertiesOffset);
  }
  header.dictionarySize = detail::LoadU32(package.data() + kDictionaryOffset);
  // Eight bytes of FF load as kUnknownSize, so the size-less form needs no case of its own here.
  header.uncompressedSize = detail::LoadU64(package.data() + kSizeOffset);
  return header;
}

std::vector<std::uint8_t> DecompressPackage(std::span<const std::uint8_t> package, const DecompressOptions& options) {
  return detail::DecompressPackageWith(detail::BuiltLzmaDecoders().front(), package, options);
}

const char* LzmaDecoderName() noexcept { return detail::DecoderName(detail::BuiltLzmaDecoders().front()); }

}  // namespace vistrelle
