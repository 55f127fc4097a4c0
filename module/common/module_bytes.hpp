#pragma once
// Bounds-checked reads from a module file (internal). Every read names what it
// wanted, so a short or lying file fails with the field and its file offset.
#include <cstdint>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.hpp"
#include "common/error.hpp"

namespace vistrelle::detail {

// The first section called exactly `name` in either module form's table; null when none is.
template <class Section>
const Section* FindNamed(const std::vector<Section>& sections, std::string_view name) noexcept {
  for (const Section& s : sections)
    if (s.name == name) return &s;
  return nullptr;
}

// Runs a reader; running out of memory is reported as what was being read,
// over the limit, not as a bare std::bad_alloc. (The message may itself fail
// to allocate; then the std::bad_alloc goes on.)
template <class Read>
auto ReadReportingMemory(const char* what, Read read) {
  try {
    return read();
  } catch (const std::bad_alloc&) {
    throw Error::OverLimit(Layer::ModuleFile, std::string("out of memory while reading ") + what);
  }
}

class ModuleBytes {
 public:
  explicit ModuleBytes(std::span<const std::uint8_t> file) : file_(file) {}

  std::size_t size() const noexcept { return file_.size(); }
  std::span<const std::uint8_t> all() const noexcept { return file_; }

  [[noreturn]] static void Fail(const std::string& what, std::uint64_t offset) {
    throw Error(Layer::ModuleFile, what, offset);
  }

  bool Fits(std::uint64_t offset, std::uint64_t length) const noexcept {
    return offset <= file_.size() && length <= file_.size() - offset;
  }

  std::span<const std::uint8_t> Bytes(std::uint64_t offset, std::uint64_t length, const char* what) const {
    if (!Fits(offset, length))
      Fail(std::string(what) + " (" + std::to_string(length) + " bytes) lies outside the file of " +
               std::to_string(file_.size()) + " bytes",
           offset);
    return file_.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
  }

  std::uint8_t U8(std::uint64_t offset, const char* what) const { return Bytes(offset, 1, what)[0]; }
  std::uint16_t U16(std::uint64_t offset, const char* what) const { return LoadU16(Bytes(offset, 2, what).data()); }
  std::uint32_t U32(std::uint64_t offset, const char* what) const { return LoadU32(Bytes(offset, 4, what).data()); }
  std::uint64_t U64(std::uint64_t offset, const char* what) const { return LoadU64(Bytes(offset, 8, what).data()); }

  // Names longer than this are refused: a module's names are short, and the
  // cap keeps a file whose strings lack terminators from costing
  // (strings x table size) to read.
  static constexpr std::uint64_t kMaxNameLength = 4096;

  // What a reader builds from one file (the names it copies, and the rows,
  // arguments and entries that hold them) adds up to at most twice the file's
  // size plus this much. Tables may point many entries at one long name or
  // one large blob, and rows cost more held than stored: without a bound a
  // few megabytes of rows or pointers would cost gigabytes.
  static constexpr std::uint64_t kHeldBytesAllowance = std::uint64_t{1} << 20;

  std::uint64_t HeldBytesLimit() const noexcept { return 2 * std::uint64_t{file_.size()} + kHeldBytesAllowance; }

  // Counts `bytes` held for `what` (a name, a row, an argument) read at `offset`.
  void Hold(std::uint64_t bytes, std::uint64_t offset, const char* what) const {
    heldBytes_ += bytes;
    if (heldBytes_ > HeldBytesLimit())
      Fail(std::string("what is read of the file adds up to more than ") + std::to_string(HeldBytesLimit()) +
               " bytes (twice its " + std::to_string(file_.size()) + " bytes plus " +
               std::to_string(kHeldBytesAllowance) + ") at " + what,
           offset);
  }

  // Counts `length` bytes of names copied for an entry at `offset`.
  void CountName(std::uint64_t length, std::uint64_t offset) const { Hold(length, offset, "a name"); }

  // A NUL-terminated string that starts at `offset` and ends before `limit`,
  // counted as a name the caller copies.
  std::string_view CString(std::uint64_t offset, std::uint64_t limit, const char* what) const {
    if (limit > file_.size()) limit = file_.size();
    if (offset >= limit) Fail(std::string(what) + " lies outside its table", offset);
    const std::uint64_t scanEnd = limit - offset > kMaxNameLength ? offset + kMaxNameLength + 1 : limit;
    for (std::uint64_t end = offset; end < scanEnd; ++end)
      if (file_[static_cast<std::size_t>(end)] == 0) {
        CountName(end - offset, offset);
        return {reinterpret_cast<const char*>(file_.data()) + offset, static_cast<std::size_t>(end - offset)};
      }
    if (scanEnd != limit)
      Fail(std::string(what) + " is longer than " + std::to_string(kMaxNameLength) + " bytes", offset);
    Fail(std::string(what) + " has no terminator within its table", offset);
  }

 private:
  std::span<const std::uint8_t> file_;
  mutable std::uint64_t heldBytes_ = 0;
};

}  // namespace vistrelle::detail
