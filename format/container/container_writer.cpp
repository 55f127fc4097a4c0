#include "format/container/container_writer.hpp"

#if VISTRELLE_LZMA_ENCODER_SDK
#include <LzmaEnc.h>
#else
#include <lzma.h>
#endif

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "format/container/container.hpp"
#include "common/bytes.hpp"
#include "format/container/lzma_decoder.hpp"
#include "common/error.hpp"
#include "common/work_pool.hpp"

namespace vistrelle {
namespace {

std::string Num(std::uint64_t v) { return std::to_string(v); }

// Encoder settings the writer tries in turn, the strongest parse first. Each
// yields a different parse and so a different final state of the range coder.
enum class Finder { BT4, BT3, HC4, BT2 };
struct EncoderSettings {
  Finder finder;
  std::uint32_t niceLength;
  bool fast = false;
};
constexpr EncoderSettings kEncoderSettings[] = {
    {Finder::BT4, 64},  {Finder::BT3, 64},       {Finder::HC4, 64},       {Finder::BT2, 64},  {Finder::BT4, 32},
    {Finder::BT3, 32},  {Finder::HC4, 32},       {Finder::BT2, 32},       {Finder::BT4, 128}, {Finder::BT3, 128},
    {Finder::HC4, 128}, {Finder::BT2, 128},      {Finder::BT4, 273},      {Finder::BT3, 273}, {Finder::HC4, 273},
    {Finder::BT2, 273}, {Finder::HC4, 64, true}, {Finder::HC4, 32, true},
};

// The package as the encoder writes it: the header first, then the data as
// it comes, published to the checkers decoding it meanwhile. Once the stream's
// size is known (Pin), room for the largest data LZMA can write is reserved
// and never exceeded, so the bytes never move under the checkers, who wait
// for it; nothing is zero-filled, and the pages of the reserve the data never
// reaches are never touched. Before that the data grows as a vector does.
class PackageBeingWritten final : public detail::GrowingBytes {
 public:
  // For a stream whose size is not known yet, most likely within `expected`.
  explicit PackageBeingWritten(std::size_t expected = 0) {
    try {
      bytes_.reserve(ReserveFor(expected));
    } catch (const std::bad_alloc&) {
      // Only a hint: the data then grows as it comes.
    }
    bytes_.resize(kContainerHeaderSize);
  }
  struct Sized {};
  PackageBeingWritten(Sized, std::size_t streamSize) : PackageBeingWritten(streamSize) { Pin(streamSize); }
  PackageBeingWritten(const PackageBeingWritten&) = delete;
  PackageBeingWritten& operator=(const PackageBeingWritten&) = delete;

  // Writes the header for `streamSize` bytes and fixes the reserve; again, nothing.
  void Pin(std::size_t streamSize) {
    {
      const std::lock_guard lock(mutex_);
      if (pinned_) return;
      bytes_.reserve(ReserveFor(streamSize));
      std::vector<std::uint8_t> header;
      header.push_back(kStoredProperties);
      detail::AppendU32(header, kStoredDictionarySize);
      detail::AppendU64(header, streamSize);
      std::copy(header.begin(), header.end(), bytes_.begin());
      base_ = bytes_.data();
      published_ = bytes_.size();
      pinned_ = true;
    }
    grown_.notify_all();
  }
  // Appends `n` bytes; false (and nothing appended) past the reserve.
  bool Append(const std::uint8_t* p, std::size_t n) {
    {
      const std::lock_guard lock(mutex_);
      if (pinned_ && n > bytes_.capacity() - bytes_.size()) return false;
      bytes_.insert(bytes_.end(), p, p + n);
      if (pinned_) published_ = bytes_.size();
    }
    grown_.notify_all();
    return true;
  }
  // No more bytes will come (the encoder finished, failed or was cancelled).
  void Finish() {
    {
      const std::lock_guard lock(mutex_);
      complete_ = true;
    }
    grown_.notify_all();
  }
  Grown WaitBeyond(std::size_t have) override {
    std::unique_lock lock(mutex_);
    grown_.wait(lock, [&] { return (pinned_ && published_ > have) || complete_; });
    if (!pinned_) return {{}, true};
    return {{base_, published_}, complete_};
  }
  std::vector<std::uint8_t> Take() { return std::move(bytes_); }

 private:
  // LZMA never expands data by more than a small fraction.
  static std::size_t ReserveFor(std::size_t streamSize) noexcept {
    return kContainerHeaderSize + streamSize + streamSize / 16 + 4096;
  }

  std::vector<std::uint8_t> bytes_;  // grown under the lock; read beyond the header once pinned
  const std::uint8_t* base_ = nullptr;
  std::mutex mutex_;
  std::condition_variable grown_;
  std::size_t published_ = 0;
  bool pinned_ = false;
  bool complete_ = false;
};

// The encoder's own failures: no input of the writer's is at fault, but the
// package it was making cannot be written.
[[noreturn]] void FailEncoder(const std::string& what) { throw Error(Layer::Container, what); }

[[noreturn]] void FailOverReserve() { FailEncoder("LZMA data larger than its reserve"); }

#if VISTRELLE_LZMA_ENCODER_SDK

// The SDK's callbacks over the stream in memory, the package being written and
// the cancellation flag. Nothing thrown may cross its C code: a failure to
// grow the package is noted and reported as a write error.
struct SdkInput {
  ISeqInStream vt;
  std::span<const std::uint8_t> rest;
  static SRes Read(ISeqInStreamPtr self, void* buf, size_t* size) {
    auto* in = reinterpret_cast<SdkInput*>(const_cast<ISeqInStream*>(self));
    const std::size_t n = std::min(*size, in->rest.size());
    std::copy_n(in->rest.data(), n, static_cast<std::uint8_t*>(buf));
    in->rest = in->rest.subspan(n);
    *size = n;
    return SZ_OK;
  }
};
struct SdkGrowingInput {
  ISeqInStream vt;
  GrowingStream* stream;
  std::size_t offset = 0;
  static SRes Read(ISeqInStreamPtr self, void* buf, size_t* size) {
    auto* in = reinterpret_cast<SdkGrowingInput*>(const_cast<ISeqInStream*>(self));
    try {
      if (!in->stream->Read(in->offset, static_cast<std::uint8_t*>(buf), *size)) return SZ_ERROR_READ;
    } catch (...) {
      return SZ_ERROR_READ;  // the lock's own failure, never expected
    }
    in->offset += *size;
    return SZ_OK;
  }
};
struct SdkOutput {
  ISeqOutStream vt;
  PackageBeingWritten* out;
  bool overReserve = false;
  bool failed = false;
  static size_t Write(ISeqOutStreamPtr self, const void* buf, size_t size) {
    auto* o = reinterpret_cast<SdkOutput*>(const_cast<ISeqOutStream*>(self));
    try {
      if (o->out->Append(static_cast<const std::uint8_t*>(buf), size)) return size;
      o->overReserve = true;
    } catch (...) {
      o->failed = true;  // the lock's own failure, never expected
    }
    return 0;
  }
};
struct SdkProgress {
  ICompressProgress vt;
  const std::atomic<bool>* cancelled;
  static SRes Progress(ICompressProgressPtr self, UInt64, UInt64) {
    const auto* p = reinterpret_cast<const SdkProgress*>(self);
    return p->cancelled->load(std::memory_order_relaxed) ? SZ_ERROR_PROGRESS : SZ_OK;
  }
};
void* SdkAlloc(ISzAllocPtr, size_t size) { return std::malloc(size); }
void SdkFree(ISzAllocPtr, void* address) { std::free(address); }
const ISzAlloc kSdkAllocator = {&SdkAlloc, &SdkFree};

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VISTRELLE_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(VISTRELLE_TSAN)
// The SDK's two-thread match finder hands blocks between its threads with
// semaphores, but reads its stop and error flags around them unsynchronised,
// which ThreadSanitizer reports. Its own code is left alone: those reports
// are suppressed, ours are not.
extern "C" const char* __tsan_default_suppressions() {
  return "race:lzma-sdk/C/LzFindMt.c\nrace:lzma-sdk/C/LzFind.c\nrace:lzma-sdk/C/LzmaEnc.c\n";
}
#endif

struct SdkEncoderDeleter {
  void operator()(CLzmaEnc* enc) const noexcept { LzmaEnc_Destroy(enc, &kSdkAllocator, &kSdkAllocator); }
};

const char* const kEncoderName = VISTRELLE_LZMA_SDK_ENCODER_NAME;
// The parse and its two-thread match finder.
constexpr unsigned kThreadsPerEncoder = 3;

// Writes the data for `settings` into `out`; false once `cancelled` is set
// or the input is abandoned. The two-thread match finder finds the same
// matches as one thread would, so the bytes do not depend on it. `dataSize`:
// the stream's size, or at least the dictionary's (the encoder sizes its
// tables down only for less), which leaves the bytes the same.
bool EncodeFrom(ISeqInStream* in, std::uint64_t dataSize, const EncoderSettings& settings,
                const std::atomic<bool>& cancelled, PackageBeingWritten& out) {
  CLzmaEncProps props;
  LzmaEncProps_Init(&props);
  props.level = 9;
  props.dictSize = kStoredDictionarySize;
  props.lc = 3;
  props.lp = 0;
  props.pb = 2;
  props.algo = settings.fast ? 0 : 1;
  props.fb = static_cast<int>(settings.niceLength);
  props.btMode = settings.finder == Finder::HC4 ? 0 : 1;
  props.numHashBytes = settings.finder == Finder::BT2 ? 2 : settings.finder == Finder::BT3 ? 3 : 4;
  props.numThreads = props.btMode != 0 && !settings.fast ? 2 : 1;
  // No end marker: the header carries the exact size.
  props.writeEndMark = 0;
  const std::unique_ptr<CLzmaEnc, SdkEncoderDeleter> enc(LzmaEnc_Create(&kSdkAllocator));
  if (!enc) throw std::bad_alloc();
  SRes res = LzmaEnc_SetProps(enc.get(), &props);
  if (res != SZ_OK)
    FailEncoder("the LZMA SDK encoder refused its settings (code " + Num(static_cast<unsigned>(res)) + ")");
  LzmaEnc_SetDataSize(enc.get(), dataSize);

  SdkOutput sink{{&SdkOutput::Write}, &out};
  SdkProgress progress{{&SdkProgress::Progress}, &cancelled};
  res = LzmaEnc_Encode(enc.get(), &sink.vt, in, &progress.vt, &kSdkAllocator, &kSdkAllocator);
  // A stream abandoned by its maker ends the encoding as a cancellation does.
  if (res == SZ_ERROR_PROGRESS || res == SZ_ERROR_READ) return false;
  if (sink.overReserve) FailOverReserve();
  if (res == SZ_ERROR_MEM) throw std::bad_alloc();
  if (res != SZ_OK) FailEncoder("LZMA SDK encoder failed (code " + Num(static_cast<unsigned>(res)) + ")");
  return true;
}

bool Encode(std::span<const std::uint8_t> stream, const EncoderSettings& settings, const std::atomic<bool>& cancelled,
            PackageBeingWritten& out) {
  SdkInput in{{&SdkInput::Read}, stream};
  return EncodeFrom(&in.vt, stream.size(), settings, cancelled, out);
}

#else

struct EncoderDeleter {
  void operator()(lzma_stream* strm) const noexcept { lzma_end(strm); }
};

const char* const kEncoderName = "liblzma";
constexpr unsigned kThreadsPerEncoder = 1;

// Input handed to the encoder per call, so that a cancelled encoding stops soon.
constexpr std::size_t kEncodeSlice = std::size_t{64} << 10;

lzma_match_finder LiblzmaFinder(Finder finder) {
  switch (finder) {
    case Finder::BT4: return LZMA_MF_BT4;
    case Finder::BT3: return LZMA_MF_BT3;
    case Finder::HC4: return LZMA_MF_HC4;
    case Finder::BT2: return LZMA_MF_BT2;
  }
  return LZMA_MF_BT4;
}

// Writes the data for `settings` into `out`; false once `cancelled` is set.
// The input is given in slices; liblzma's output does not depend on how it is
// sliced.
bool Encode(std::span<const std::uint8_t> stream, const EncoderSettings& settings, const std::atomic<bool>& cancelled,
            PackageBeingWritten& out) {
  lzma_options_lzma opt{};
  if (lzma_lzma_preset(&opt, 9)) FailEncoder("LZMA preset 9 unavailable");
  opt.dict_size = kStoredDictionarySize;
  opt.lc = 3;
  opt.lp = 0;
  opt.pb = 2;
  opt.mf = LiblzmaFinder(settings.finder);
  opt.nice_len = settings.niceLength;
  opt.mode = settings.fast ? LZMA_MODE_FAST : LZMA_MODE_NORMAL;
  // No end marker: the header carries the exact size.
  opt.ext_flags = 0;
  lzma_set_ext_size(opt, stream.size());
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};

  lzma_stream strm = LZMA_STREAM_INIT;
  lzma_ret ret = lzma_raw_encoder(&strm, filters);
  if (ret == LZMA_MEM_ERROR) throw std::bad_alloc();
  if (ret != LZMA_OK) FailEncoder("LZMA encoder setup failed (code " + Num(static_cast<unsigned>(ret)) + ")");
  const std::unique_ptr<lzma_stream, EncoderDeleter> owner(&strm);

  std::uint8_t chunk[std::size_t{64} << 10];
  strm.next_in = stream.data();
  std::size_t given = 0;
  for (;;) {
    if (cancelled.load(std::memory_order_relaxed)) return false;
    if (strm.avail_in == 0 && given < stream.size()) {
      strm.avail_in = std::min(kEncodeSlice, stream.size() - given);
      given += strm.avail_in;
    }
    strm.next_out = chunk;
    strm.avail_out = sizeof chunk;
    ret = lzma_code(&strm, given == stream.size() ? LZMA_FINISH : LZMA_RUN);
    if (!out.Append(chunk, sizeof chunk - strm.avail_out)) FailOverReserve();
    if (ret == LZMA_STREAM_END) break;
    if (ret == LZMA_MEM_ERROR) throw std::bad_alloc();
    if (ret != LZMA_OK) FailEncoder("LZMA encoder failed (code " + Num(static_cast<unsigned>(ret)) + ")");
  }
  return true;
}

#endif

// How a package stands: it must yield the stream under every built decoder's
// checks, and should not also pass for one byte more (a range coder that ends
// with room to spare decodes one more literal, 0x00, from no further input, so
// a size field one too large would go unnoticed). The decoders check while
// the encoder writes, each on its own thread and through a window of the
// dictionary's size; the first built one also probes the extra byte.
struct Verdict {
  bool decodes = true;
  bool passesForOneMore = false;
};

using CheckedPackage = std::pair<std::vector<std::uint8_t>, Verdict>;

// Runs `encode` (which writes `package` and returns false once cancelled)
// beside each built decoder's check of the package against `expected()`, the
// stream (blocking until it is complete; nothing where there is none).
template <class EncodeFn, class ExpectedFn>
std::optional<CheckedPackage> EncodeAndCheck(PackageBeingWritten& package, const EncodeFn& encode,
                                             const ExpectedFn& expected) {
  const std::span<const detail::LzmaDecoder> decoders = detail::BuiltLzmaDecoders();
  std::vector<detail::PackageCheck> checks(decoders.size());
  std::vector<std::exception_ptr> checkFailures(decoders.size());
  const auto check = [&](std::size_t i) noexcept {
    try {
      const std::optional<std::span<const std::uint8_t>> stream = expected();
      if (stream) checks[i] = detail::CheckPackageWith(decoders[i], package, *stream, i == 0);
    } catch (...) {
      checkFailures[i] = std::current_exception();
    }
  };
  bool encoded = false;
  // Task 0 encodes, task 1 + i is decoder i's check, all at once. Task 0 is
  // always taken first, so a check never waits on an encoding that has not
  // started; a check whose thread did not start runs on the finished package.
  const std::size_t tasks = decoders.size() + 1;
  ForEachIndex(tasks, static_cast<unsigned>(tasks), [&](std::size_t t) {
    if (t > 0) return check(t - 1);
    try {
      encoded = encode();
    } catch (...) {
      package.Finish();
      throw;
    }
    package.Finish();
  });
  if (!encoded) return std::nullopt;
  for (const std::exception_ptr& f : checkFailures)
    if (f) std::rethrow_exception(f);
  Verdict verdict;
  for (const detail::PackageCheck& c : checks) verdict.decodes = verdict.decodes && c.yieldsExpected;
  verdict.passesForOneMore = checks.front().passesForOneMore;
  return std::make_pair(package.Take(), verdict);
}

// The package for `settings` with its verdict, or nothing once `cancelled` is set.
std::optional<CheckedPackage> EncodeChecked(std::span<const std::uint8_t> stream, const EncoderSettings& settings,
                                            const std::atomic<bool>& cancelled) {
  PackageBeingWritten package(PackageBeingWritten::Sized{}, stream.size());
  return EncodeAndCheck(
      package, [&] { return Encode(stream, settings, cancelled, package); },
      [&] { return std::optional<std::span<const std::uint8_t>>(stream); });
}

#if VISTRELLE_LZMA_ENCODER_SDK
// The first setting's package over a stream still being made, of which
// `known` bytes (at least the dictionary's) are there; nothing once the
// stream is abandoned. The header is written once the stream's size is
// known: by the first check to see it complete, else by the encoder's end.
std::optional<CheckedPackage> EncodeCheckedGrowing(GrowingStream& stream, std::size_t known) {
  PackageBeingWritten package(stream.reserved());
  const std::atomic<bool> never{false};
  return EncodeAndCheck(
      package,
      [&] {
        SdkGrowingInput in{{&SdkGrowingInput::Read}, &stream};
        if (!EncodeFrom(&in.vt, known, kEncoderSettings[0], never, package)) return false;
        package.Pin(in.offset);
        return true;
      },
      [&]() -> std::optional<std::span<const std::uint8_t>> {
        const GrowingStream::State state = stream.WaitBeyond(SIZE_MAX);
        if (state.abandoned) return std::nullopt;
        package.Pin(state.size);
        return stream.bytes();
      });
}
#endif

// Settings encoded at once by default: no more than the idle cores can run
// (kThreadsPerEncoder each), and no more than fit in 128 MiB beside the stream. Each holds its encoder
// (hash tables of about 17 MiB and about nine bytes per byte of history), its
// package (about the stream's size) and its check's two windows.
unsigned DefaultConcurrency(std::size_t streamSize) {
  const unsigned cores = IdleCores();
  const std::uint64_t history = std::min<std::uint64_t>(streamSize, kStoredDictionarySize);
  const std::uint64_t perSetting = (std::uint64_t{24} << 20) + 11 * history + std::uint64_t{streamSize};
  const std::uint64_t fitting = ((std::uint64_t{128} << 20) + streamSize) / perSetting;
  return static_cast<unsigned>(std::clamp<std::uint64_t>(std::min<std::uint64_t>(fitting, cores / kThreadsPerEncoder),
                                                         1, kDefaultConcurrentEncodings));
}

}  // namespace

namespace {

// The settings from `from` on; from 1 on, `first` is the first setting's
// package (which did not pass).
std::vector<std::uint8_t> Search(std::span<const std::uint8_t> stream, unsigned concurrent, std::size_t from,
                                 std::vector<std::uint8_t> first) {
  // The settings are tried in list order and the first that passes wins, as
  // one after another would. Up to `concurrent` run at once: a worker takes
  // the next setting while none before it has passed, and an encoding is
  // cancelled once an earlier setting has passed.
  constexpr std::size_t kCount = std::size(kEncoderSettings);
  std::vector<std::optional<std::vector<std::uint8_t>>> packages(kCount);
  if (from > 0) packages[0] = std::move(first);
  std::vector<std::exception_ptr> failures(kCount);
  std::atomic<bool> cancelled[kCount] = {};
  std::atomic<std::size_t> next{from};
  std::atomic<std::size_t> winner{kCount};
  const auto work = [&]() noexcept {
    for (std::size_t i = next++; i < kCount && i < winner.load(); i = next++) {
      try {
        auto encoded = EncodeChecked(stream, kEncoderSettings[i], cancelled[i]);
        if (!encoded) continue;
        std::optional<std::vector<std::uint8_t>> package = std::move(encoded->first);
        const Verdict verdict = encoded->second;
        if (!verdict.decodes)
          FailEncoder(std::string(kEncoderName) + " wrote LZMA data that does not decode to its input");
        const bool passes = !verdict.passesForOneMore;
        // The first setting's package is the answer when none passes; a later one only when it passes.
        if (passes || i == 0) packages[i] = std::move(package);
        if (!passes) continue;
        // Lower the winner to i and cancel the later settings still running.
        for (std::size_t w = winner.load(); i < w && !winner.compare_exchange_weak(w, i);) {
        }
        for (std::size_t j = i + 1; j < kCount; ++j) cancelled[j].store(true, std::memory_order_relaxed);
      } catch (...) {
        failures[i] = std::current_exception();
        // A failing setting stops the search where it stands, as it would one after another.
        for (std::size_t w = winner.load(); i < w && !winner.compare_exchange_weak(w, i);) {
        }
        for (std::size_t j = i + 1; j < kCount; ++j) cancelled[j].store(true, std::memory_order_relaxed);
      }
    }
  };
  if (concurrent == 0) concurrent = DefaultConcurrency(stream.size());
  // Each worker's loop is one task; fewer threads than asked for make the same search.
  const auto workers = static_cast<unsigned>(std::min<std::size_t>(concurrent, kCount));
  ForEachIndex(workers, workers, [&](std::size_t) { work(); });
  const std::size_t w = winner.load();
  if (w < kCount) {
    if (failures[w]) std::rethrow_exception(failures[w]);
    return std::move(*packages[w]);
  }
  // Still a correct package, only one that also passes for a byte longer.
  return std::move(*packages[0]);
}

}  // namespace

std::vector<std::uint8_t> CompressPackage(std::span<const std::uint8_t> stream, unsigned concurrent) {
  return Search(stream, concurrent, 0, {});
}

void GrowingStream::Reserve(std::size_t size) {
  const std::lock_guard lock(mutex_);
  bytes_.reserve(size);
}

std::size_t GrowingStream::reserved() {
  const std::lock_guard lock(mutex_);
  return bytes_.capacity();
}

void GrowingStream::Append(std::span<const std::uint8_t> bytes) {
  {
    const std::lock_guard lock(mutex_);
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  }
  grown_.notify_all();
}

void GrowingStream::Finish() {
  {
    const std::lock_guard lock(mutex_);
    complete_ = true;
  }
  grown_.notify_all();
}

void GrowingStream::Abandon() {
  {
    const std::lock_guard lock(mutex_);
    abandoned_ = true;
  }
  grown_.notify_all();
}

GrowingStream::State GrowingStream::WaitBeyond(std::size_t size) {
  std::unique_lock lock(mutex_);
  grown_.wait(lock, [&] { return bytes_.size() > size || complete_ || abandoned_; });
  return {bytes_.size(), complete_, abandoned_};
}

bool GrowingStream::Read(std::size_t offset, std::uint8_t* to, std::size_t& n) {
  std::unique_lock lock(mutex_);
  grown_.wait(lock, [&] { return bytes_.size() > offset || complete_ || abandoned_; });
  if (abandoned_) return false;
  n = std::min(n, bytes_.size() - std::min(offset, bytes_.size()));
  std::copy_n(bytes_.data() + offset, n, to);
  return true;
}

std::optional<std::vector<std::uint8_t>> CompressGrowingPackage([[maybe_unused]] GrowingStream& stream) {
#if VISTRELLE_LZMA_ENCODER_SDK
  // Within a dictionary's worth the encoder's tables depend on the exact
  // size. Beyond it, the first setting (the one that passes, as a rule)
  // starts at once, alone, as DefaultConcurrency chooses for such a stream.
  const GrowingStream::State state = stream.WaitBeyond(kStoredDictionarySize);
  if (state.abandoned || state.complete) return std::nullopt;
  std::optional<CheckedPackage> first = EncodeCheckedGrowing(stream, state.size);
  if (!first) return std::nullopt;
  if (!first->second.decodes)
    FailEncoder(std::string(kEncoderName) + " wrote LZMA data that does not decode to its input");
  if (!first->second.passesForOneMore) return std::move(first->first);
  return Search(stream.bytes(), 0, 1, std::move(first->first));
#else
  return std::nullopt;
#endif
}

const char* LzmaEncoderName() noexcept {
#if VISTRELLE_LZMA_ENCODER_SDK
  return kEncoderName;
#else
  static const std::string liblzma = std::string(kEncoderName) + " " + lzma_version_string();
  return liblzma.c_str();
#endif
}

}  // namespace vistrelle
