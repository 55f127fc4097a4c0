// The C++ headers in the oldest standard they promise, C++17: this file only
// has to compile, and walks what a host would.
#include <cstdio>

#include "morvane/module.hpp"
#include "morvane/morvane.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const morvane::Module module(argv[1]);
  if (!module.loaded()) return std::puts(module.error().c_str()), 1;
  const morvane::NameString name(module.GetName());
  std::intptr_t raw = 0;
  if (module.GetImages(&raw) != 1) return std::puts(MorvaneLastErrorText()), 1;
  const morvane::Handle handle(raw);
  const morvane::ImageSetRef set = handle.target();
  std::size_t pixels = 0;
  for (const auto entry : set.root().find("bitmaps")) {
    const morvane::DecodedImage image = morvane::DecodedImage::Decode(entry.value);
    for (const std::uint8_t byte : image.rgba()) pixels += byte != 0 ? 1 : 0;
  }
  const auto clip = set.clip();
  if (!clip || !set.frame(clip->frameCount - 1)) return std::puts(MorvaneLastErrorText()), 1;
  std::printf("%s: %zu frames, %zu non-zero bytes\n", name.c_str(), clip->frameCount, pixels);
  return 0;
}
