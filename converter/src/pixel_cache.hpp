#pragma once
// Pixel buffers recycled inside the library (internal). A host that decodes
// a clip, frees the images and decodes again (every frame of a loop) gets the
// same buffers back instead of fresh memory: no page faults, no zeroing. Up
// to kPixelCacheLimit bytes of freed buffers are kept; the rest go back to the
// allocator, which stays the host's own.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "morvane/morvane.h"

namespace morvane::detail {

inline constexpr std::size_t kPixelCacheLimit = std::size_t{64} << 20;

// Uninitialised bytes: every user overwrites what it uses.
struct PixelBlock {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t capacity = 0;
};

// A block of at least `bytes` bytes: a kept one that fits (no more than twice
// the size), else a new one.
PixelBlock TakePixels(std::size_t bytes);
// Keeps `block` for a later TakePixels while the kept blocks stay within the
// limit; frees it otherwise.
void GivePixels(PixelBlock block) noexcept;

// An image handed to the host: MorvaneImageFree deletes it, which gives its
// pixels back.
struct OwnedImage : MorvaneImage {
  OwnedImage() noexcept : MorvaneImage{} {}
  OwnedImage(const OwnedImage&) = delete;
  OwnedImage& operator=(const OwnedImage&) = delete;
  ~OwnedImage() { GivePixels(std::move(block)); }
  PixelBlock block;
};

// `png` decoded into recycled pixels. Throws as vistrelle::DecodeBitmap does.
std::unique_ptr<OwnedImage> DecodeOwnedImage(std::span<const std::uint8_t> png);
// An independent copy of `image`, in recycled pixels.
std::unique_ptr<OwnedImage> CopyOwnedImage(const OwnedImage& image);

}  // namespace morvane::detail
