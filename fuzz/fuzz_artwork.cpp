// The drawing tools' own files: an Aseprite file, or a Piskel file when the
// first byte is odd, with a tag or a layer filter chosen by its next bits.
// Whatever is accepted must be a consistent clip: one delay per frame,
// every frame the size of the canvas; and what imports can be described.
#include <cstddef>
#include <cstdint>
#include <span>

#include "authoring/import/artwork_import.hpp"
#include "common/error.hpp"

namespace {

// Small enough that the fuzzer is never slowed by legitimately huge clips.
constexpr vistrelle::ImportLimits kLimits{std::uint64_t{1} << 24, std::uint64_t{1} << 20};

void Check(bool holds) {
  if (!holds) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  vistrelle::ArtworkOptions options;
  if (data[0] & 2) options.tag = "t";
  if (data[0] & 4) options.layers = {"a"};
  try {
    const vistrelle::ImportedClip clip = data[0] & 1 ? vistrelle::ImportPiskel(rest, options, kLimits)
                                                     : vistrelle::ImportAseprite(rest, options, kLimits);
    Check(!clip.frames.empty() && clip.delays.size() == clip.frames.size() && clip.positions.empty());
    for (const vistrelle::Image& f : clip.frames)
      Check(f.width == clip.canvasWidth && f.height == clip.canvasHeight &&
            f.rgba.size() == std::size_t{f.width} * f.height * 4);
    (void)vistrelle::DescribeArtwork(rest);
  } catch (const vistrelle::Error&) {
  }
  return 0;
}
