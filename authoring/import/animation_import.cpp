// Which animation a file holds, from its first bytes.
#include <algorithm>
#include <cstring>

#include "common/error.hpp"
#include "authoring/import/animation_import.hpp"

namespace vistrelle {

namespace {

// Tells GIF, APNG and WebP apart by their leading bytes and passes the whole buffer to the
// matching importer. ImportAnimation switches on DetectAnimation, which tests fixed signatures and
// walks PNG chunks only after the PNG signature has matched. A plain PNG has no acTL and ends as
// None, which ImportAnimation turns into an Error.
std::uint32_t BE32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
}

// The size test comes first, so a short buffer gives false and memcmp never reads past its end.
bool StartsWith(std::span<const std::uint8_t> bytes, std::size_t at, const char* text) {
  const std::size_t n = std::strlen(text);
  return bytes.size() >= at + n && std::memcmp(bytes.data() + at, text, n) == 0;
}

// acTL among the chunks before the first IDAT; CRCs are the importer's job.
bool HasAnimationControl(std::span<const std::uint8_t> png) {
  // The caller has matched the 8-byte signature, so the unsigned subtraction below cannot wrap.
  std::size_t at = 8;
  while (png.size() - at >= 12) {
    const std::uint32_t length = BE32(png.data() + at);
    if (StartsWith(png, at + 4, "acTL")) return true;
    if (StartsWith(png, at + 4, "IDAT") || length > png.size() - at - 12) return false;
    // Length, type and CRC take 12 bytes: an IHDR with 13 data bytes at 8 leads to 33.
    at += std::size_t{length} + 12;
  }
  return false;
}

}  // namespace

AnimationKind DetectAnimation(std::span<const std::uint8_t> bytes) noexcept {
  if (StartsWith(bytes, 0, "GIF87a") || StartsWith(bytes, 0, "GIF89a")) return AnimationKind::Gif;
  if (StartsWith(bytes, 0, "RIFF") && StartsWith(bytes, 8, "WEBP")) return AnimationKind::WebP;
  if (StartsWith(bytes, 0, "\x89PNG\r\n\x1a\n") && HasAnimationControl(bytes)) return AnimationKind::Apng;
  return AnimationKind::None;
}

const char* AnimationKindName(AnimationKind kind) noexcept {
  switch (kind) {
    case AnimationKind::Gif: return "GIF";
    case AnimationKind::Apng: return "APNG";
    case AnimationKind::WebP: return "WebP";
    case AnimationKind::None: break;
  }
  return "no animation";
}

ImportedClip ImportAnimation(std::span<const std::uint8_t> bytes, const ImportLimits& limits) {
  switch (DetectAnimation(bytes)) {
    case AnimationKind::Gif: return ImportGif(bytes, limits);
    case AnimationKind::Apng: return ImportApng(bytes, limits);
    case AnimationKind::WebP: return ImportWebP(bytes, limits);
    case AnimationKind::None: break;
  }
  throw Error(Layer::Clip, "not an animated GIF, APNG or WebP");
}

}  // namespace vistrelle
