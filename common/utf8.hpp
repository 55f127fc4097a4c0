#pragma once
// UTF-8 by the well-formed sequences of the Unicode standard: no overlong
// forms, no surrogates, nothing above U+10FFFF.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vistrelle {

// Index of the first byte that does not start a well-formed sequence, or text.size().
std::size_t FirstInvalidUtf8(std::string_view text) noexcept;

inline bool IsValidUtf8(std::string_view text) noexcept { return FirstInvalidUtf8(text) == text.size(); }

// The bytes as UTF-8 text: well-formed sequences stay as they are, and each
// maximal ill-formed subpart (a bad lead byte, or a lead byte with the
// continuation bytes that still fit it) becomes one U+FFFD.
std::string ReplaceInvalidUtf8(std::span<const std::uint8_t> bytes);

}  // namespace vistrelle
