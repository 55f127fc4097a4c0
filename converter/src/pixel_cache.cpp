#include "pixel_cache.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "format/png/png.hpp"

namespace morvane::detail {
namespace {

class PixelCache {
 public:
  PixelBlock Take(std::size_t bytes) {
    {
      const std::lock_guard lock(mutex_);
      // The smallest kept block that fits without wasting more than its size.
      auto best = kept_.end();
      for (auto it = kept_.begin(); it != kept_.end(); ++it)
        if (it->capacity >= bytes && it->capacity / 2 <= bytes &&
            (best == kept_.end() || it->capacity < best->capacity))
          best = it;
      if (best != kept_.end()) {
        PixelBlock block = std::move(*best);
        *best = std::move(kept_.back());
        kept_.pop_back();
        held_ -= block.capacity;
        return block;
      }
    }
    // Default-initialised: not zeroed.
    return {std::unique_ptr<std::uint8_t[]>(new std::uint8_t[std::max<std::size_t>(bytes, 1)]), bytes};
  }

  void Give(PixelBlock block) noexcept {
    if (!block.bytes) return;
    {
      const std::lock_guard lock(mutex_);
      if (!closed_ && block.capacity <= kPixelCacheLimit - held_) {
        try {
          kept_.push_back(std::move(block));
          held_ += kept_.back().capacity;
        } catch (...) {
          // No room to note it: freed below instead.
        }
      }
    }
    // `block`, when not kept, is freed here, outside the lock.
  }

  // At unload: the kept blocks go back to the allocator, and later gives free
  // theirs at once (images a host frees after the library's statics are gone).
  void Close() noexcept {
    std::vector<PixelBlock> kept;
    {
      const std::lock_guard lock(mutex_);
      closed_ = true;
      kept.swap(kept_);
      held_ = 0;
    }
  }

 private:
  std::mutex mutex_;
  std::vector<PixelBlock> kept_;
  std::size_t held_ = 0;
  bool closed_ = false;
};

// Never destroyed, so that an image freed during or after static destruction
// still finds it; Closer empties it when the library's statics go.
PixelCache& Cache() {
  static PixelCache* const cache = new PixelCache;
  return *cache;
}

struct Closer {
  Closer() { (void)Cache(); }
  ~Closer() { Cache().Close(); }
} closer;

}  // namespace

PixelBlock TakePixels(std::size_t bytes) { return Cache().Take(bytes); }

void GivePixels(PixelBlock block) noexcept { Cache().Give(std::move(block)); }

std::unique_ptr<OwnedImage> DecodeOwnedImage(std::span<const std::uint8_t> png) {
  auto image = std::make_unique<OwnedImage>();
  const vistrelle::ImageSize size = vistrelle::DecodeBitmapInto(png, [&](std::size_t bytes) {
    image->block = TakePixels(bytes);
    return image->block.bytes.get();
  });
  image->width = size.width;
  image->height = size.height;
  image->rgba = image->block.bytes.get();
  return image;
}

std::unique_ptr<OwnedImage> CopyOwnedImage(const OwnedImage& from) {
  auto image = std::make_unique<OwnedImage>();
  const std::size_t bytes = std::size_t{from.width} * from.height * 4;
  image->block = TakePixels(bytes);
  std::memcpy(image->block.bytes.get(), from.rgba, bytes);
  image->width = from.width;
  image->height = from.height;
  image->rgba = image->block.bytes.get();
  return image;
}

}  // namespace morvane::detail
