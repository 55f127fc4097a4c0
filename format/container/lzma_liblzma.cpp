// liblzma's raw LZMA1 decoder behind the container reader.
#include <lzma.h>

#include <algorithm>
#include <new>
#include <string>

#include "format/container/lzma_backend.hpp"
#include "common/error.hpp"

namespace vistrelle::detail {
namespace {

// Owns one liblzma coder; lzma_end also releases a coder whose setup failed.
struct Coder {
  lzma_stream strm = LZMA_STREAM_INIT;
  Coder() = default;
  Coder(const Coder&) = delete;
  Coder& operator=(const Coder&) = delete;
  ~Coder() { lzma_end(&strm); }
};

// `historyNeeded`: the most output the decoder can produce.
void Start(Coder& coder, const ContainerHeader& header, std::span<const std::uint8_t> data, std::uint64_t historyNeeded,
           CountingAllocator& allocator) {
  const LzmaModel model = ModelOf(header.properties);
  lzma_options_lzma opt{};
  opt.lc = model.lc;
  opt.lp = model.lp;
  opt.pb = model.pb;
  // A decoder never needs more history than the output it will produce, and the
  // declared dictionary can be far larger (8 MiB for a few hundred kilobytes).
  // The cap still refuses any distance beyond the declared dictionary.
  const std::uint64_t history =
      std::max<std::uint64_t>(LZMA_DICT_SIZE_MIN, std::min<std::uint64_t>(header.dictionarySize, historyNeeded));
  opt.dict_size = static_cast<std::uint32_t>(history);
  // Without ALLOW_EOPM a stream of known size must stop exactly there, with no
  // end marker; liblzma then also checks that the range coder finished at 0.
  opt.ext_flags = 0;
  lzma_set_ext_size(opt, header.uncompressedSize);
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  coder.strm.allocator = allocator.get();
  const lzma_ret ret = lzma_raw_decoder(&coder.strm, filters);
  if (ret == LZMA_MEM_ERROR) throw std::bad_alloc();
  // The reader has checked everything liblzma checks here; a refusal all the
  // same leaves the package unreadable, said at its properties byte.
  if (ret != LZMA_OK) {
    throw Error(Layer::Container,
                "liblzma refused the checked properties (code " + std::to_string(static_cast<unsigned>(ret)) + ")", 0);
  }
  coder.strm.next_in = data.data();
  coder.strm.avail_in = data.size();
}

LzmaRun Ended(lzma_ret ret, const lzma_stream& strm) {
  LzmaRun run{LzmaEnd::Corrupt, strm.total_in, strm.total_out};
  switch (ret) {
    case LZMA_STREAM_END: run.end = LzmaEnd::Done; break;
    case LZMA_BUF_ERROR:  // no progress possible: the input is used up
      run.end = LzmaEnd::Truncated;
      break;
    case LZMA_DATA_ERROR: run.end = LzmaEnd::Corrupt; break;
    case LZMA_MEM_ERROR: throw std::bad_alloc();
    default:
      throw Error(Layer::Container, "liblzma failed (code " + std::to_string(static_cast<unsigned>(ret)) + ")",
                  kContainerHeaderSize + strm.total_in);
  }
  return run;
}

}  // namespace

LzmaRun LiblzmaDecodeSized(const ContainerHeader& header, std::span<const std::uint8_t> data,
                           std::vector<std::uint8_t>& out, CountingAllocator& allocator) {
  const std::uint64_t declared = header.uncompressedSize;
  Coder coder;
  Start(coder, header, data, declared, allocator);
  lzma_stream& strm = coder.strm;
  lzma_ret ret = LZMA_OK;
  do {
    if (strm.avail_out == 0 && out.size() < declared) {
      out.resize(GrownSizedBuffer(out.size(), declared, data.size()));
      strm.next_out = out.data() + strm.total_out;
      strm.avail_out = out.size() - static_cast<std::size_t>(strm.total_out);
    }
    ret = lzma_code(&strm, LZMA_FINISH);
  } while (ret == LZMA_OK);
  LzmaRun run = Ended(ret, strm);
  if (run.end == LzmaEnd::Done && run.produced != declared) run.end = LzmaEnd::Corrupt;
  return run;
}

LzmaRun LiblzmaDecodeToMarker(const ContainerHeader& header, std::span<const std::uint8_t> data,
                              std::vector<std::uint8_t>& out, std::uint64_t limit, CountingAllocator& allocator) {
  Coder coder;
  Start(coder, header, data, limit, allocator);
  lzma_stream& strm = coder.strm;
  lzma_ret ret = LZMA_OK;
  while (ret == LZMA_OK) {
    if (strm.avail_out == 0) {
      out.resize(GrownMarkerBuffer(out.size(), limit));
      strm.next_out = out.data() + strm.total_out;
      strm.avail_out = out.size() - static_cast<std::size_t>(strm.total_out);
    }
    ret = lzma_code(&strm, LZMA_FINISH);
    if (strm.total_out > limit) return {LzmaEnd::OverLimit, strm.total_in, strm.total_out};
  }
  const LzmaRun run = Ended(ret, strm);
  if (run.end == LzmaEnd::Done) out.resize(static_cast<std::size_t>(run.produced));
  return run;
}

bool LiblzmaCheckSized(const ContainerHeader& header, GrowingData& in, std::span<const std::uint8_t> expected,
                       std::uint64_t declared) {
  ContainerHeader asDeclared = header;
  asDeclared.uncompressedSize = declared;
  CountingAllocator allocator;
  Coder coder;
  bool complete = false;
  std::span<const std::uint8_t> data = in.Wait(0, complete);
  // liblzma keeps its own history; the output passes through one chunk.
  Start(coder, asDeclared, data, declared, allocator);
  lzma_stream& strm = coder.strm;
  std::vector<std::uint8_t> chunk(static_cast<std::size_t>(std::min<std::uint64_t>(declared, 1u << 20)) + 1);
  lzma_ret ret = LZMA_OK;
  while (ret == LZMA_OK) {
    if (strm.avail_in == 0 && !complete) {
      // Everything written so far is decoded: wait for more.
      data = in.Wait(strm.total_in, complete);
      strm.next_in = data.data() + strm.total_in;
      strm.avail_in = data.size() - static_cast<std::size_t>(strm.total_in);
      continue;
    }
    const std::uint64_t at = strm.total_out;
    strm.next_out = chunk.data();
    strm.avail_out = chunk.size();
    ret = lzma_code(&strm, complete ? LZMA_FINISH : LZMA_RUN);
    const std::size_t got = chunk.size() - strm.avail_out;
    const std::size_t compared =
        static_cast<std::size_t>(std::min<std::uint64_t>(got, expected.size() -
                                                                  std::min<std::uint64_t>(at, expected.size())));
    if (!std::equal(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(compared),
                    expected.begin() + static_cast<std::ptrdiff_t>(at))) {
      return false;
    }
  }
  if (!complete) data = in.Wait(UINT64_MAX, complete);
  const LzmaRun run = Ended(ret, strm);
  return run.end == LzmaEnd::Done && run.produced == declared && run.consumed == data.size();
}

}  // namespace vistrelle::detail
