#pragma once
// An allocator for the LZMA decoders that records the most bytes a decoder
// held at once (internal).
#include <lzma.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace vistrelle::detail {

// Each block carries its size in front of it so that Release can count it
// back. Single-threaded coders only. get() adapts it for liblzma; other
// decoders call Allocate and Release.
class CountingAllocator {
 public:
  CountingAllocator() : allocator_{&LzmaAlloc, &LzmaFree, this} {}
  CountingAllocator(const CountingAllocator&) = delete;
  CountingAllocator& operator=(const CountingAllocator&) = delete;

  const lzma_allocator* get() const noexcept { return &allocator_; }
  std::size_t peak() const noexcept { return peak_; }

  void* Allocate(std::size_t bytes) noexcept {
    if (bytes > SIZE_MAX - kPrefix) return nullptr;
    auto* block = static_cast<unsigned char*>(std::malloc(bytes + kPrefix));
    if (block == nullptr) return nullptr;
    std::memcpy(block, &bytes, sizeof bytes);
    current_ += bytes;
    peak_ = std::max(peak_, current_);
    return block + kPrefix;
  }

  void Release(void* ptr) noexcept {
    if (ptr == nullptr) return;
    unsigned char* block = static_cast<unsigned char*>(ptr) - kPrefix;
    std::size_t bytes = 0;
    std::memcpy(&bytes, block, sizeof bytes);
    current_ -= bytes;
    std::free(block);
  }

 private:
  static constexpr std::size_t kPrefix = alignof(std::max_align_t);

  static void* LzmaAlloc(void* opaque, std::size_t nmemb, std::size_t size) {
    if (nmemb != 0 && size > SIZE_MAX / nmemb) return nullptr;
    return static_cast<CountingAllocator*>(opaque)->Allocate(nmemb * size);
  }

  static void LzmaFree(void* opaque, void* ptr) { static_cast<CountingAllocator*>(opaque)->Release(ptr); }

  lzma_allocator allocator_;
  std::size_t current_ = 0;
  std::size_t peak_ = 0;
};

}  // namespace vistrelle::detail
