// Packing: random settings, numbers at and across the frame table's limits
// among them, over a few tiny frames. Whatever PackClip writes, its readers
// must accept: the image set decodes, every required relation holds, the clip
// view has no fault, and the frame table says what the settings said. A
// refusal (Error) is fine; a package the readers refuse is a bug.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <vector>

#include "authoring/pack/pack_clip.hpp"
#include "format/image_set/clip_config.hpp"
#include "format/image_set/clip_view.hpp"
#include "common/error.hpp"
#include "format/image_set/image_set.hpp"
#include "format/image_set/relations.hpp"

namespace {

class Input {
 public:
  explicit Input(std::span<const std::uint8_t> data) : data_(data) {}
  std::uint8_t Byte() { return pos_ < data_.size() ? data_[pos_++] : 0; }
  // Mostly values at or next to the readers' limits, sometimes any 64 bits.
  std::int64_t Number() {
    constexpr std::int64_t kMin = vistrelle::kConfigIntegerMin;
    constexpr std::int64_t kMax = vistrelle::kConfigIntegerMax;
    switch (Byte() % 10) {
      case 0: return 0;
      case 1: return kMin;
      case 2: return kMax;
      case 3: return kMin - 1;
      case 4: return kMax + 1;
      case 5: return std::int64_t{1} << 40;
      case 6: return -static_cast<std::int64_t>(Byte());
      case 7: {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v = v << 8 | Byte();
        std::int64_t s;
        std::memcpy(&s, &v, sizeof s);
        return s;
      }
      default: return Byte();
    }
  }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vistrelle;
  Input in(std::span(data, size));
  const std::size_t count = in.Byte() % 6;  // 0 frames is refused
  const std::uint8_t flags = in.Byte();
  ClipSettings settings;
  settings.name = "fuzz";
  std::vector<Image> frames;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t shape = in.Byte();
    const std::uint32_t w = shape & 3, h = shape >> 2 & 3;  // 0 x 0 to 3 x 3
    Image frame{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
    for (std::uint8_t& b : frame.rgba) b = in.Byte();
    if (shape & 0x80 && !frame.rgba.empty()) frame.rgba.pop_back();  // pixels that do not match the size
    frames.push_back(std::move(frame));
  }
  // One delay or one per frame (a wrong count now and then).
  settings.delays.clear();
  const std::size_t delays = flags & 1 ? count + (flags >> 6 == 3 ? 1 : 0) : 1;
  for (std::size_t i = 0; i < delays; ++i) settings.delays.push_back(in.Number());
  if (settings.delays.empty()) settings.delays.push_back(in.Number());
  if (flags & 2) settings.layer = in.Number();
  if (flags & 4) settings.repeatOffsetX = in.Number();
  if (flags & 8) settings.repeatOffsetY = in.Number();
  if (flags & 16) {
    // A canvas of a few pixels, or of the extremes.
    const auto side = [&] {
      const std::int64_t n = in.Byte() & 1 ? in.Number() : in.Byte() % 8;
      return static_cast<std::uint32_t>(n);
    };
    settings.canvasWidth = side();
    settings.canvasHeight = side();
  }
  if (flags & 32)
    for (std::size_t i = 0; i < count; ++i) settings.positions.push_back({in.Byte() % 6 - 1, in.Byte() % 6 - 1});

  PackedClip packed;
  try {
    packed = PackClip(settings, frames, 1);
  } catch (const Error&) {
    return 0;
  }
  // Outside the try: PackClip wrote it, so every reader must take it.
  try {
    const ObjectGraph graph = DecodeImageSet(packed.package);
    for (const RelationCheck& c : CheckRelations(graph.root()))
      if (c.required && !c.holds) __builtin_trap();
    const ClipView view(graph.root());
    view.Require();
    const ClipConfig& config = *view.config();
    if (config.frames.size() != count || config.layer != settings.layer ||
        config.repeatOffsetX != settings.repeatOffsetX || config.repeatOffsetY != settings.repeatOffsetY)
      __builtin_trap();
    for (std::size_t i = 0; i < count; ++i)
      if (config.frames[i].delay != settings.delays[settings.delays.size() == 1 ? 0 : i]) __builtin_trap();
  } catch (const Error&) {
    __builtin_trap();
  }
  return 0;
}
