/*
 * Turns arbitrary bytes into well-formed UTF-8 in one pass. ASCII is copied directly; for other
 * bytes Classify tells how many continuation bytes must follow and which range the first may have,
 * and ToUtf8Text then copies the complete sequence or writes U+FFFD instead.
 */
#include "utf8.hpp"

#include <string_view>

namespace morvane::detail {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct LeadByte {
  int continuations = -1;  // -1: never a lead byte
  std::uint8_t low = 0x80;  // allowed range of the first continuation byte
  std::uint8_t high = 0xBF;
};

// Table 3-7 of the Unicode standard: the well-formed byte sequences.
LeadByte Classify(std::uint8_t b) noexcept {
  if (b >= 0xC2 && b <= 0xDF) return {1};
  if (b == 0xE0) return {2, 0xA0, 0xBF};
  if (b == 0xED) return {2, 0x80, 0x9F};  // no surrogates
  if (b >= 0xE1 && b <= 0xEF) return {2};
  if (b == 0xF0) return {3, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {3};
  if (b == 0xF4) return {3, 0x80, 0x8F};  // nothing above U+10FFFF
  return {};
}

}  // namespace

std::string ToUtf8Text(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::uint8_t b = bytes[i];
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    const LeadByte lead = Classify(b);
    std::size_t j = i + 1;
    int matched = 0;
    std::uint8_t low = lead.low;
    std::uint8_t high = lead.high;
    while (matched < lead.continuations && j < bytes.size() && bytes[j] >= low && bytes[j] <= high) {
      ++matched;
      ++j;
      // Only the first continuation byte has a narrowed range; later ones may be 80 to BF.
      low = 0x80;
      high = 0xBF;
    }
    if (lead.continuations >= 0 && matched == lead.continuations)
      out.append(reinterpret_cast<const char*>(bytes.data() + i), j - i);
    else
      out.append(kReplacement);
    // The byte that did not fit is looked at again as a possible lead: E2 82 41 gives one U+FFFD,
    // then "A".
    i = j;
  }
  return out;
}

}  // namespace morvane::detail
