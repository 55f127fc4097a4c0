/*
 * Assembles and splits integers byte by byte with shifts, so results depend on neither the host's
 * byte order nor pointer alignment. Loads and stores check no length: the caller must guarantee
 * the 2, 4 or 8 bytes at the pointer, while the appends grow the vector themselves. The 64-bit and
 * signed forms go through the 32-bit ones.
 */
#pragma once
// Little-endian integer access shared by the package layers (internal).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

namespace vistrelle::detail {

inline std::uint16_t LoadU16(const std::uint8_t* p) noexcept { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

inline std::uint32_t LoadU32(const std::uint8_t* p) noexcept {
  // Widening before the shift matters: a byte of 0x80 or more, promoted to int and shifted by 24,
  // would reach the sign bit.
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline std::uint64_t LoadU64(const std::uint8_t* p) noexcept {
  return static_cast<std::uint64_t>(LoadU32(p)) | static_cast<std::uint64_t>(LoadU32(p + 4)) << 32;
}

// Bytes FF FF FF FF load as 0xFFFFFFFF and become -1.
inline std::int32_t LoadI32(const std::uint8_t* p) noexcept { return static_cast<std::int32_t>(LoadU32(p)); }

inline void StoreU32(std::uint8_t* p, std::uint32_t v) noexcept {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

inline void StoreU64(std::uint8_t* p, std::uint64_t v) noexcept {
  StoreU32(p, static_cast<std::uint32_t>(v));
  StoreU32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

inline void AppendU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  std::uint8_t b[4];
  StoreU32(b, v);
  out.insert(out.end(), b, b + 4);
}

// Low word first, matching LoadU64.
inline void AppendU64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  AppendU32(out, static_cast<std::uint32_t>(v));
  AppendU32(out, static_cast<std::uint32_t>(v >> 32));
}

inline void AppendI32(std::vector<std::uint8_t>& out, std::int32_t v) { AppendU32(out, static_cast<std::uint32_t>(v)); }

// The span must not view `out` itself, since growing may move its storage.
inline void AppendBytes(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Writes neither length nor terminator.
inline void AppendText(std::vector<std::uint8_t>& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

}  // namespace vistrelle::detail
