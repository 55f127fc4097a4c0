#pragma once
// UTF-8 text from arbitrary bytes (internal).
#include <cstdint>
#include <span>
#include <string>

namespace morvane::detail {

// The bytes as UTF-8 text: valid sequences stay as they are, and each maximal
// ill-formed subpart (a bad lead byte, or a lead byte with the continuation
// bytes that still fit it) becomes one U+FFFD.
std::string ToUtf8Text(std::span<const std::uint8_t> bytes);

}  // namespace morvane::detail
