/*
 * Base colours shared by the drawing code; the light and dark fur tones serve as the two ends of
 * one gradient on head, body and tail.
 */
#pragma once
// The fox's colours, 0xRRGGBB.
#include <cstdint>

namespace foxgen {

inline constexpr std::uint32_t kFur = 0xf08a2c;
inline constexpr std::uint32_t kFurLight = 0xf9a24a;
inline constexpr std::uint32_t kFurDark = 0xe2711c;
inline constexpr std::uint32_t kCreamDark = 0xf7e0c4;
inline constexpr std::uint32_t kSock = 0x5c3120;
inline constexpr std::uint32_t kEarInner = 0x6b3a26;
inline constexpr std::uint32_t kEye = 0x2a1408;
inline constexpr std::uint32_t kBlush = 0xff6f91;

}  // namespace foxgen
