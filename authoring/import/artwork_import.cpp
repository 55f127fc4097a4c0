// Which working file a file is, from its first bytes.
#include <cstring>

#include "authoring/import/artwork_compose.hpp"
#include "authoring/import/artwork_import.hpp"
#include "common/error.hpp"

namespace vistrelle {

// Recognises Aseprite and Piskel files by their opening bytes and routes them to that format's
// reader. DetectArtwork alone decides: DescribeArtwork uses it to report structure and
// ImportArtwork to produce frames, so both agree on what a file is. A buffer that matches neither
// gives None, for which both throw an Error.
ArtworkKind DetectArtwork(std::span<const std::uint8_t> bytes) noexcept {
  // The Aseprite header: its file size, then the magic 0xA5E0; 128 bytes in all.
  if (bytes.size() >= 128 && bytes[4] == 0xE0 && bytes[5] == 0xA5) return ArtworkKind::Aseprite;
  // Piskel writes "modelVersion" as the first member of its object.
  std::size_t at = 0;
  // Skips the four blanks JSON allows between tokens; a buffer of blanks alone stops at its end
  // and gives None.
  const auto blanks = [&] {
    while (at < bytes.size() && (bytes[at] == ' ' || bytes[at] == '\t' || bytes[at] == '\r' || bytes[at] == '\n')) ++at;
  };
  blanks();
  if (at == bytes.size() || bytes[at] != '{') return ArtworkKind::None;
  ++at;
  blanks();
  static constexpr char kKey[] = "\"modelVersion\"";
  // sizeof counts the terminating zero, so one is taken off to compare the 14 characters, quotes
  // included.
  if (bytes.size() - at >= sizeof kKey - 1 && std::memcmp(bytes.data() + at, kKey, sizeof kKey - 1) == 0)
    return ArtworkKind::Piskel;
  return ArtworkKind::None;
}

const char* ArtworkKindName(ArtworkKind kind) noexcept {
  switch (kind) {
    case ArtworkKind::Aseprite: return "Aseprite file";
    case ArtworkKind::Piskel: return "Piskel file";
    case ArtworkKind::None: break;
  }
  return "no drawing tool's file";
}

ArtworkInfo DescribeArtwork(std::span<const std::uint8_t> bytes) {
  switch (DetectArtwork(bytes)) {
    case ArtworkKind::Aseprite: return DescribeAseprite(bytes);
    case ArtworkKind::Piskel: return DescribePiskel(bytes);
    case ArtworkKind::None: break;
  }
  throw Error(Layer::Clip, "not an Aseprite or Piskel file");
}

ImportedClip ImportArtwork(std::span<const std::uint8_t> bytes, const ArtworkOptions& options,
                           const ImportLimits& limits) {
  switch (DetectArtwork(bytes)) {
    case ArtworkKind::Aseprite: return ImportAseprite(bytes, options, limits);
    case ArtworkKind::Piskel: return ImportPiskel(bytes, options, limits);
    case ArtworkKind::None: break;
  }
  throw Error(Layer::Clip, "not an Aseprite or Piskel file");
}

}  // namespace vistrelle
