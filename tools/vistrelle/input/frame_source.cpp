/*
 * Works out, mainly from content, what a pack command was given and returns it as one FrameSource.
 * ReadFrameSource picks the path: a folder holding config.json is read back as an extracted clip,
 * a lone file is probed for an animation, artwork or a sheet's JSON, and everything else becomes a
 * list of PNG paths that are left undecoded. Extracted bitmaps and sheet images are decoded here,
 * so damage in them shows before packing. Errors from decoding and importing are given the name of
 * the file at fault on their way up.
 */
#include "input/frame_source.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "cli/cli_util.hpp"
#include "input/png_frames.hpp"
#include "cli/utf8_path.hpp"
#include "authoring/import/artwork_import.hpp"
#include "common/error.hpp"
#include "format/png/png.hpp"
#include "authoring/import/sprite_sheet_import.hpp"

namespace vistrelle::cli {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNameFile = "name.txt";
constexpr std::string_view kConfigFile = "config.json";

// The u8string bytes are copied one by one, so the name is UTF-8 on every platform, where string()
// would follow the native narrow encoding on Windows.
std::string Utf8Name(const fs::path& path) {
  const std::u8string s = path.filename().u8string();
  return {s.begin(), s.end()};
}

// A folder `extract` wrote: name.txt (when the input was a module),
// config.json as stored, and every bitmap under its key.
FrameSource ReadExtracted(const fs::path& folder) {
  FrameSource source;
  source.kind = SourceKind::Extracted;
  source.description = "a folder that extract wrote";
  const std::vector<std::uint8_t> config = ReadFile(folder / PathFromUtf8(kConfigFile));
  source.configText.assign(config.begin(), config.end());
  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    const std::string name = Utf8Name(entry.path());
    // Dot files are passed over; any other stray file counts as a bitmap and has to bear a PNG
    // signature.
    if (name.starts_with('.') || name == kConfigFile) continue;
    if (name == kNameFile) {
      const std::vector<std::uint8_t> text = ReadFile(entry.path());
      source.name.emplace(text.begin(), text.end());
      continue;
    }
    files.push_back(entry.path());
  }
  // Directory order is unspecified; sorting makes the same folder give the same bitmap order on
  // each run.
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    source.bitmapBytes.push_back(ReadFile(file));
    if (!HasPngSignature(source.bitmapBytes.back()))
      throw std::runtime_error(file.string() + ": not a PNG file, so not a bitmap of the extracted clip");
    // Packed back unchanged, so decoded here once, whole (every CRC and the
    // zlib stream), for a damaged frame to be refused before anything is written.
    try {
      (void)DecodeBitmap(source.bitmapBytes.back());
    } catch (Error& e) {
      e.withFile(file.string());
      throw;
    }
  }
  // Filled once bitmapBytes has its final size, since the entries refer into it; the key is the
  // file name with its extension.
  for (std::size_t i = 0; i < files.size(); ++i) source.bitmaps.push_back({Utf8Name(files[i]), source.bitmapBytes[i]});
  return source;
}

FrameSource ReadSpriteSheet(const fs::path& json, std::span<const std::uint8_t> bytes, const SourceOptions& options) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  FrameSource source;
  source.kind = SourceKind::SpriteSheet;
  source.description = "a sprite sheet";
  try {
    // The image name is taken relative to the JSON's folder: art/hero.json naming hero.png reads
    // art/hero.png, wherever the command runs.
    const fs::path image = json.parent_path() / PathFromUtf8(SpriteSheetImageName(text));
    const std::vector<std::uint8_t> png = ReadFile(image);
    if (!HasPngSignature(png)) throw std::runtime_error(image.string() + ": the sheet image is not a PNG file");
    Image sheet;
    try {
      sheet = DecodeBitmap(png);
    } catch (Error& e) {
      e.withFile(image.string());
      throw;
    }
    source.clip = ImportSpriteSheet(text, sheet, options.tag);
  } catch (Error& e) {
    // The sheet image's own fault keeps the image's name.
    e.withFile(json.string());
    throw;
  }
  return source;
}

// A sheet image given alone makes a one-frame clip; when the sheet's JSON
// lies beside it, that is most likely not what was meant.
void WarnOfSheetBeside(const fs::path& png, const SourceOptions& options) {
  // Needs options.warn to be set; ReadOneFile tests that first. A description that cannot be read
  // costs only the warning, and the PNG is packed all the same.
  fs::path json = png;
  json.replace_extension(".json");
  std::error_code ec;
  // A description is small; anything larger is no sheet's.
  constexpr std::uintmax_t kMaxDescription = 16u << 20;
  // file_size gives the largest uintmax_t on failure, so the size test already turns that down;
  // `ec` then holds the outcome of the last call.
  if (!fs::is_regular_file(json, ec) || fs::file_size(json, ec) > kMaxDescription || ec) return;
  std::vector<std::uint8_t> bytes;
  try {
    bytes = ReadFile(json);
  } catch (const std::exception&) {
    return;
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!LooksLikeSpriteSheet(text)) return;
  try {
    if (PathFromUtf8(SpriteSheetImageName(text)).filename() != png.filename()) return;
  } catch (const Error&) {
    return;
  }
  options.warn(png.string() + " is packed as one frame, but " + json.string() +
               " beside it is a sprite sheet of this image: give the JSON instead to pack the sheet's frames");
}

FrameSource ReadOneFile(const fs::path& file, const SourceOptions& options) {
  std::vector<std::uint8_t> bytes = ReadFile(file);
  // The order matters: an APNG also starts with the PNG signature, so animations are looked for
  // before the file can pass as a plain PNG.
  const AnimationKind kind = DetectAnimation(bytes);
  if (kind != AnimationKind::None) {
    FrameSource source;
    source.kind = SourceKind::Animation;
    source.description =
        kind == AnimationKind::Apng ? "an APNG" : std::string("an animated ") + AnimationKindName(kind);
    try {
      source.clip = ImportAnimation(bytes);
    } catch (Error& e) {
      e.withFile(file.string());
      throw;
    }
    return source;
  }
  if (const ArtworkKind artwork = DetectArtwork(bytes); artwork != ArtworkKind::None) {
    FrameSource source;
    source.kind = SourceKind::Artwork;
    source.description = std::string(artwork == ArtworkKind::Aseprite ? "an " : "a ") + ArtworkKindName(artwork);
    try {
      source.clip = ImportArtwork(bytes, {options.tag, options.layers});
    } catch (Error& e) {
      e.withFile(file.string());
      throw;
    }
    return source;
  }
  if (!HasPngSignature(bytes) && LooksLikeSpriteSheet({reinterpret_cast<const char*>(bytes.data()), bytes.size()}))
    return ReadSpriteSheet(file, bytes, options);
  if (options.warn) WarnOfSheetBeside(file, options);
  // What matches nothing above also ends here, as a PNG path; the bytes just read are dropped and
  // the file is read again while packing.
  FrameSource source;
  source.files = {file};
  source.description = "1 PNG file";
  return source;
}

}  // namespace

FrameSource ReadFrameSource(const std::vector<fs::path>& inputs, const SourceOptions& options) {
  std::error_code ec;
  if (inputs.size() == 1 && fs::is_directory(inputs[0], ec) &&
      fs::is_regular_file(inputs[0] / PathFromUtf8(kConfigFile), ec))
    return ReadExtracted(inputs[0]);
  // A path that does not exist is not a directory either, so it goes to ReadOneFile rather than to
  // the frame listing.
  if (inputs.size() == 1 && !fs::is_directory(inputs[0], ec)) return ReadOneFile(inputs[0], options);

  FrameSource source;
  source.files = ListFrameFiles(inputs);
  if (inputs.size() > 1 && options.warn) {
    for (std::size_t i = 1; i < source.files.size(); ++i) {
      const std::string a = Utf8Name(source.files[i - 1]);
      const std::string b = Utf8Name(source.files[i]);
      // For f10.png followed by f2.png, `b` sorts before `a` by number, so the warning is given,
      // once, for the first such pair; the order stays as given.
      if (NaturalLess(b, a)) {
        options.warn("the frames are not in natural order of their names (" + a + " comes before " + b +
                     "); they are packed in the order given");
        break;
      }
    }
  }
  source.description = std::to_string(source.files.size()) + " PNG file" + (source.files.size() == 1 ? "" : "s");
  return source;
}

}  // namespace vistrelle::cli
