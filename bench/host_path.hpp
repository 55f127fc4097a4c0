#pragma once
// The whole host path once: GetImages, every frame decoded with
// MorvaneImageSetDecodeFrames, everything released; false on failure.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "morvane/morvane.h"

namespace vistrelle::bench {

// `getImagesSeconds`, where given, gains the time GetImages took.
inline bool HostPath(std::int32_t (*getImages)(std::intptr_t*), unsigned threads, double* getImagesSeconds = nullptr) {
  if (getImages == nullptr) return false;
  std::intptr_t h = 0;
  const auto t0 = std::chrono::steady_clock::now();
  if (getImages(&h) != 1) return false;
  if (getImagesSeconds != nullptr)
    *getImagesSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  MorvaneImageSet* set = MorvaneHandleTarget(h);
  const MorvaneValue* bitmaps = nullptr;
  std::size_t count = 0;
  if (set != nullptr && MorvaneMapLookup(MorvaneImageSetRoot(set), "bitmaps", 7, &bitmaps) == 1)
    (void)MorvaneMapGetCount(bitmaps, &count);
  std::vector<MorvaneImage*> images(count);
  const bool ok = set != nullptr && MorvaneImageSetDecodeFrames(set, threads, images.data()) == 1;
  if (ok)
    for (MorvaneImage* image : images) MorvaneImageFree(image);
  MorvaneImageSetRelease(set);
  return MorvaneHandleFree(h) == 1 && ok;
}

}  // namespace vistrelle::bench
