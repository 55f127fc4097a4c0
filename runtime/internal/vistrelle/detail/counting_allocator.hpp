#pragma once
// An lzma_allocator that records the most bytes liblzma held at once (internal).
#include <lzma.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace vistrelle::detail {

// Each block carries its size in front of it so that free() can count it back.
// Single-threaded coders only.
class CountingAllocator {
 public:
  CountingAllocator() : allocator_{&Alloc, &Free, this} {}
  CountingAllocator(const CountingAllocator&) = delete;
  CountingAllocator& operator=(const CountingAllocator&) = delete;

  const lzma_allocator* get() const noexcept { return &allocator_; }
  std::size_t peak() const noexcept { return peak_; }

 private:
  static constexpr std::size_t kPrefix = alignof(std::max_align_t);

  static void* Alloc(void* opaque, std::size_t nmemb, std::size_t size) {
    auto* self = static_cast<CountingAllocator*>(opaque);
    if (nmemb != 0 && size > (SIZE_MAX - kPrefix) / nmemb) return nullptr;
    const std::size_t bytes = nmemb * size;
    auto* block = static_cast<unsigned char*>(std::malloc(bytes + kPrefix));
    if (block == nullptr) return nullptr;
    std::memcpy(block, &bytes, sizeof bytes);
    self->current_ += bytes;
    self->peak_ = std::max(self->peak_, self->current_);
    return block + kPrefix;
  }

  static void Free(void* opaque, void* ptr) {
    if (ptr == nullptr) return;
    auto* self = static_cast<CountingAllocator*>(opaque);
    unsigned char* block = static_cast<unsigned char*>(ptr) - kPrefix;
    std::size_t bytes = 0;
    std::memcpy(&bytes, block, sizeof bytes);
    self->current_ -= bytes;
    std::free(block);
  }

  lzma_allocator allocator_;
  std::size_t current_ = 0;
  std::size_t peak_ = 0;
};

}  // namespace vistrelle::detail
