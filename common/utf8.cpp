#include "common/utf8.hpp"

#include <cstring>

namespace vistrelle {
namespace {

struct Sequence {
  std::size_t length = 1;  // bytes taken: the sequence, or its maximal ill-formed subpart
  bool valid = false;
};

// The sequence that starts at p[0] (a byte of 0x80 or above).
Sequence NextSequence(const std::uint8_t* p, std::size_t n) noexcept {
  const std::uint8_t b = p[0];
  std::size_t continuations = 0;
  std::uint8_t low = 0x80;  // allowed range of the first continuation byte
  std::uint8_t high = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    continuations = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    continuations = 2;
    if (b == 0xE0) low = 0xA0;   // overlong
    if (b == 0xED) high = 0x9F;  // surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    continuations = 3;
    if (b == 0xF0) low = 0x90;   // overlong
    if (b == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return {};
  }
  std::size_t j = 1;
  while (j <= continuations && j < n && p[j] >= low && p[j] <= high) {
    ++j;
    low = 0x80;
    high = 0xBF;
  }
  return {j, j == continuations + 1};
}

}  // namespace

std::size_t FirstInvalidUtf8(std::string_view text) noexcept {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    // Texts here are mostly ASCII: skip eight such bytes at a time.
    if (n - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      if ((word & 0x8080808080808080u) == 0) {
        i += 8;
        continue;
      }
    }
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    const Sequence s = NextSequence(p + i, n - i);
    if (!s.valid) return i;
    i += s.length;
  }
  return n;
}

std::string ReplaceInvalidUtf8(std::span<const std::uint8_t> bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (bytes[i] < 0x80) {
      out.push_back(static_cast<char>(bytes[i]));
      ++i;
      continue;
    }
    const Sequence s = NextSequence(bytes.data() + i, bytes.size() - i);
    if (s.valid)
      out.append(reinterpret_cast<const char*>(bytes.data() + i), s.length);
    else
      out.append(kReplacement);
    i += s.length;
  }
  return out;
}

}  // namespace vistrelle
