// The two JSON texts the toolkit reads: a clip's settings file and a package's
// config text (the frame table). The first byte picks the reader. A config the
// reader accepts must survive the writer: written and read again, it is the
// same config.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "authoring/pack/pack_clip.hpp"
#include "format/image_set/clip_config.hpp"
#include "format/image_set/config_writer.hpp"
#include "common/error.hpp"
#include "amplification.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vistrelle::fuzz::AmplificationCheck amplification(size);
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 1) {
    try {
      (void)vistrelle::ParseClipSettings(text);
    } catch (const vistrelle::Error&) {
    }
    return 0;
  }
  vistrelle::ClipConfig config;
  try {
    config = vistrelle::ParseConfig(text);
  } catch (const vistrelle::Error&) {
    return 0;
  }
  // Outside the try: a refusal of the writer's own text is a bug.
  if (vistrelle::ParseConfig(vistrelle::WriteConfig(config)) != config) __builtin_trap();
  return 0;
}
