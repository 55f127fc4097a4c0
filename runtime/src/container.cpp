#include "vistrelle/container.hpp"

#include <lzma.h>

#include <algorithm>
#include <new>
#include <stdexcept>
#include <string>

#include "vistrelle/detail/bytes.hpp"
#include "vistrelle/detail/counting_allocator.hpp"
#include "vistrelle/error.hpp"

namespace vistrelle {
namespace {

using detail::CountingAllocator;

// Header field offsets.
constexpr std::uint64_t kPropertiesOffset = 0;
constexpr std::uint64_t kDictionaryOffset = 1;
constexpr std::uint64_t kSizeOffset = 5;

constexpr std::uint8_t kMaxProperties = 224;  // lc 8, lp 4, pb 4
constexpr std::uint8_t kStoredProperties = 0x5D;  // lc 3, lp 0, pb 2
constexpr std::uint32_t kStoredDictionary = 1u << 23;
// The smallest dictionary liblzma works with; it raises smaller ones to this.
constexpr std::uint64_t kMinDictionary = LZMA_DICT_SIZE_MIN;
// First output buffer for the size-less form, doubled as it fills.
constexpr std::size_t kFirstChunk = 64u << 10;

[[noreturn]] void Fail(const std::string& message, std::uint64_t offset) {
  throw FormatError(Layer::Container, message, offset);
}

std::string Num(std::uint64_t v) { return std::to_string(v); }

// Owns one liblzma coder; lzma_end also releases a coder whose setup failed.
struct Coder {
  lzma_stream strm = LZMA_STREAM_INIT;
  Coder() = default;
  Coder(const Coder&) = delete;
  Coder& operator=(const Coder&) = delete;
  ~Coder() { lzma_end(&strm); }
};

lzma_options_lzma DecoderOptions(const ContainerHeader& header, std::uint64_t historyNeeded) {
  lzma_options_lzma opt{};
  std::uint8_t props = header.properties;
  opt.pb = props / 45u;
  props = static_cast<std::uint8_t>(props % 45u);
  opt.lp = props / 9u;
  opt.lc = props % 9u;
  // Valid in the format, but liblzma (like several other decoders) stops at 4.
  if (opt.lc + opt.lp > LZMA_LCLP_MAX) {
    Fail("properties byte " + Num(header.properties) + " gives lc + lp = " + Num(opt.lc + opt.lp) +
             ", more than the supported " + Num(LZMA_LCLP_MAX),
         kPropertiesOffset);
  }
  // A decoder never needs more history than the output it will produce, and the
  // declared dictionary can be far larger (8 MiB for a few hundred kilobytes).
  // The cap still refuses any distance beyond the declared dictionary.
  const std::uint64_t history =
      std::max(kMinDictionary, std::min<std::uint64_t>(header.dictionarySize, historyNeeded));
  opt.dict_size = static_cast<std::uint32_t>(history);
  // Without ALLOW_EOPM a stream of known size must stop exactly there, with no
  // end marker; liblzma then also checks that the range coder finished at 0.
  opt.ext_flags = 0;
  lzma_set_ext_size(opt, header.uncompressedSize);
  return opt;
}

// Sets up a decoder over the package's data for `header`, which may differ
// from the stored header in its size.
void StartDecoder(Coder& coder, std::span<const std::uint8_t> package, const ContainerHeader& header,
                  std::uint64_t historyNeeded, const lzma_allocator* allocator) {
  lzma_options_lzma opt = DecoderOptions(header, historyNeeded);
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  coder.strm.allocator = allocator;
  const lzma_ret ret = lzma_raw_decoder(&coder.strm, filters);
  if (ret == LZMA_MEM_ERROR) throw std::bad_alloc();
  if (ret != LZMA_OK) Fail("the LZMA decoder refused the header's properties", kPropertiesOffset);
  coder.strm.next_in = package.data() + kContainerHeaderSize;
  coder.strm.avail_in = package.size() - kContainerHeaderSize;
}

// Decodes into `out`, which is exactly the declared size, until the decoder stops.
lzma_ret RunSized(lzma_stream& strm, std::span<std::uint8_t> out) {
  strm.next_out = out.data();
  strm.avail_out = out.size();
  lzma_ret ret;
  do {
    ret = lzma_code(&strm, LZMA_FINISH);
  } while (ret == LZMA_OK);
  return ret;
}

// Turns a decoder failure into a report at the input position it reached.
[[noreturn]] void FailDecode(lzma_ret ret, const lzma_stream& strm, const ContainerHeader& header) {
  const std::uint64_t where = kContainerHeaderSize + strm.total_in;
  const bool sized = header.uncompressedSize != kUnknownSize;
  const std::string produced =
      sized ? Num(strm.total_out) + " of " + Num(header.uncompressedSize) + " bytes"
            : Num(strm.total_out) + " bytes";
  switch (ret) {
    case LZMA_BUF_ERROR:
      Fail(sized ? "compressed data ends after " + produced
                 : "compressed data ends after " + produced + " without an end marker",
           where);
    case LZMA_DATA_ERROR:
      Fail("corrupt compressed data after " + produced, where);
    case LZMA_MEM_ERROR:
      throw std::bad_alloc();
    default:
      Fail("LZMA decoder failed (code " + Num(static_cast<unsigned>(ret)) + ") after " + produced,
           where);
  }
}

void CheckConsumed(const lzma_stream& strm) {
  if (strm.avail_in != 0) {
    Fail(Num(strm.avail_in) + (strm.avail_in == 1 ? " byte follows" : " bytes follow") +
             " the compressed data",
         kContainerHeaderSize + strm.total_in);
  }
}

// The stored form: the output is exactly the declared size.
std::vector<std::uint8_t> DecodeSized(Coder& coder, const ContainerHeader& header) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(header.uncompressedSize));
  const lzma_stream& strm = coder.strm;
  const lzma_ret ret = RunSized(coder.strm, out);
  if (ret != LZMA_STREAM_END) FailDecode(ret, strm, header);
  if (strm.total_out != header.uncompressedSize) FailDecode(LZMA_DATA_ERROR, strm, header);
  CheckConsumed(strm);
  return out;
}

// The size-less form ends with an end marker; the output grows up to the limit.
// One byte of room beyond the limit tells "exactly the limit" from "more".
std::vector<std::uint8_t> DecodeToMarker(Coder& coder, const ContainerHeader& header,
                                         std::uint64_t limit) {
  std::vector<std::uint8_t> out;
  lzma_stream& strm = coder.strm;
  const std::uint64_t room = limit + 1;
  lzma_ret ret = LZMA_OK;
  while (ret == LZMA_OK) {
    if (strm.avail_out == 0) {
      const std::uint64_t grown =
          std::min<std::uint64_t>(room, std::max<std::uint64_t>(kFirstChunk, 2 * out.size()));
      out.resize(static_cast<std::size_t>(grown));
      strm.next_out = out.data() + strm.total_out;
      strm.avail_out = out.size() - static_cast<std::size_t>(strm.total_out);
    }
    ret = lzma_code(&strm, LZMA_FINISH);
    if (strm.total_out > limit) {
      Fail("output without a declared size exceeds the limit of " + Num(limit) + " bytes",
           kContainerHeaderSize + strm.total_in);
    }
  }
  if (ret != LZMA_STREAM_END) FailDecode(ret, strm, header);
  CheckConsumed(strm);
  out.resize(static_cast<std::size_t>(strm.total_out));
  return out;
}

}  // namespace

ContainerHeader ReadContainerHeader(std::span<const std::uint8_t> package) {
  if (package.size() < kContainerHeaderSize) {
    Fail("package is " + Num(package.size()) + " bytes, shorter than its " +
             Num(kContainerHeaderSize) + "-byte header",
         package.size());
  }
  ContainerHeader header;
  header.properties = package[kPropertiesOffset];
  if (header.properties > kMaxProperties) {
    Fail("properties byte " + Num(header.properties) + " is invalid (valid bytes are 0 to 224)",
         kPropertiesOffset);
  }
  header.dictionarySize = detail::LoadU32(package.data() + kDictionaryOffset);
  header.uncompressedSize = detail::LoadU64(package.data() + kSizeOffset);
  return header;
}

std::vector<std::uint8_t> DecompressPackage(std::span<const std::uint8_t> package,
                                            const DecompressOptions& options) {
  const ContainerHeader header = ReadContainerHeader(package);
  const bool sized = header.uncompressedSize != kUnknownSize;
  // The output must fit a vector, with one byte to spare for the size-less form.
  const std::uint64_t limit = std::min<std::uint64_t>(
      options.maxStreamSize, std::vector<std::uint8_t>().max_size() - 1);
  if (sized && header.uncompressedSize > limit) {
    Fail("declared uncompressed size " + Num(header.uncompressedSize) +
             " exceeds the limit of " + Num(limit) + " bytes",
         kSizeOffset);
  }

  CountingAllocator allocator;
  Coder coder;
  StartDecoder(coder, package, header, sized ? header.uncompressedSize : limit, allocator.get());

  std::vector<std::uint8_t> out =
      sized ? DecodeSized(coder, header) : DecodeToMarker(coder, header, limit);
  if (options.decoderPeakBytes != nullptr) *options.decoderPeakBytes = allocator.peak();
  return out;
}

}  // namespace vistrelle
