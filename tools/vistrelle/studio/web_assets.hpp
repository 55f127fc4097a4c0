#pragma once
// The page's files, built into the executable (see embed_web.cmake).
#include <cstddef>
#include <span>

namespace vistrelle::studio {

struct WebAsset {
  const char* path;  // "/index.html"
  const char* type;  // its Content-Type
  const unsigned char* data;
  std::size_t size;
};

std::span<const WebAsset> WebAssets();

}  // namespace vistrelle::studio
