// The inputs of `pack` and `build` read and packed: frames, an animation, a
// sprite sheet, an artist's file or an extracted folder, with the settings.
#include "input/packed_inputs.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "cli/cli_util.hpp"
#include "cli/common_flags.hpp"
#include "cli/progress.hpp"
#include "cli/utf8_path.hpp"
#include "input/frame_source.hpp"
#include "input/merged_settings.hpp"
#include "input/png_frames.hpp"
#include "format/image_set/clip_config.hpp"
#include "common/error.hpp"
#include "authoring/pack/frame_feed.hpp"
#include "common/quoted.hpp"
#include "authoring/pack/stored_clip.hpp"

namespace vistrelle::cli {

namespace fs = std::filesystem;

namespace {

// Below this many frames packing is quick enough to need no progress line.
constexpr std::size_t kProgressFrames = 32;

// Which values the command line or the settings file gave; an imported
// file's own delays, positions and canvas fill in only the rest.
struct Given {
  bool delays = false;
  bool positions = false;
  bool canvas = false;
  bool content = false;  // anything that changes the clip's content
};

Given WhatIsGiven(const ClipOptions& o, const GivenClipSettings& given) {
  Given g{given.delays.has_value(), given.positions.has_value(), given.canvasWidth.has_value(), false};
  g.content =
      g.delays || g.positions || g.canvas || o.layer || o.repeatOffsetX || o.repeatOffsetY || !o.settings.empty();
  return g;
}

// Moves what it takes: the clip's delays and positions are not kept twice.
void ApplyImport(ClipSettings& settings, FrameSource& source, const Given& given) {
  // A PNG source has an empty clip, so nothing changes for it. Delays are all checked before the
  // list is moved into the settings, and the first bad frame is named counting from 1.
  ImportedClip& clip = source.clip;
  if (!given.delays && !clip.delays.empty()) {
    for (std::size_t i = 0; i < clip.delays.size(); ++i) {
      if (clip.delays[i] == 0)
        throw std::runtime_error("frame " + std::to_string(i + 1) + " of " + source.description + " has no delay (0 " +
                                 clip.delaySource + "); give --delay in milliseconds");
      if (clip.delays[i] > kConfigIntegerMax)
        throw std::runtime_error("frame " + std::to_string(i + 1) + " of " + source.description + " has a delay of " +
                                 std::to_string(clip.delays[i]) + " ms, more than 2147483647");
    }
    settings.delays = std::move(clip.delays);
  }
  if (!given.positions && !clip.positions.empty()) settings.positions = std::move(clip.positions);
  // A width of 0 means the import brought no canvas; the settings' own then stays.
  if (!given.canvas && clip.canvasWidth != 0) {
    settings.canvasWidth = clip.canvasWidth;
    settings.canvasHeight = clip.canvasHeight;
  }
}

}  // namespace

PackedInputs PackClipInputs(const ClipOptions& o, MergedSettings merged, const char* command) {
  // Goes from cheap to costly: name and flags first, then reading the inputs, then the checks that
  // need their kind or frame count, and packing last. An extracted folder is packed as stored; the
  // other kinds go through a FrameFeed.
  ClipSettings settings = std::move(merged.settings);
  const Given given = WhatIsGiven(o, merged.given);
  // An empty --name is checked too, but with no name at all this waits, as name.txt may still
  // bring one.
  if (o.name || !settings.name.empty()) CheckClipName(settings.name);
  // "--delay 100 50" made 50 a frame file; say how per-frame delays are written.
  for (const std::string& input : o.inputs) {
    // Only a name made of digits alone that is not on disk is refused, so a real file called 50 is
    // still taken as a frame.
    std::error_code ec;
    if (!input.empty() && input.find_first_not_of("0123456789") == std::string::npos &&
        !fs::exists(PathFromUtf8(input), ec))
      throw UsageError("there is no frame file " + Quoted(input) +
                       "; per-frame delays are one comma list, as in --delay 100,50,80");
  }
  // Follows the precedence of MergeSettings, so that messages name where the delays came from; it
  // is used only where delays were given.
  const std::string delaysFrom = !o.delays.empty() ? "--delay" : o.fps ? "--fps" : o.settings + ": \"Delay\"";
  // A short delay is legal, so this only warns, once, for the first one: 8 prints "did you mean
  // 80?" because a 0 is put after the number.
  if (given.delays && !Flags().quiet)
    for (const std::int64_t d : settings.delays)
      if (d < 20) {
        std::fprintf(
            stderr,
            "vistrelle %s: warning: %s gives a delay of %lld ms: delays are milliseconds; did you mean %lld0?\n",
            command, Escaped(delaysFrom).c_str(), static_cast<long long>(d), static_cast<long long>(d));
        break;
      }

  std::vector<fs::path> inputs;
  for (const std::string& input : o.inputs) inputs.push_back(PathFromUtf8(input));
  Progress progress(true);
  SourceOptions sourceOptions;
  sourceOptions.tag = o.tag;
  sourceOptions.layers = o.onlyLayers;
  sourceOptions.warn = [&](const std::string& text) {
    if (!Flags().quiet) std::fprintf(stderr, "vistrelle %s: warning: %s\n", command, Escaped(text).c_str());
  };
  FrameSource source = ReadFrameSource(inputs, sourceOptions);
  // Can be checked only now, as the kind comes from what was read.
  if (o.tag && source.kind != SourceKind::SpriteSheet && source.kind != SourceKind::Artwork)
    throw UsageError("--tag selects frames of a sprite sheet's JSON or an Aseprite file");
  if (!o.onlyLayers.empty() && source.kind != SourceKind::Artwork)
    throw UsageError("--only-layer selects layers of an Aseprite or Piskel file");

  // The references point into `out`, so both branches below fill in the result directly.
  PackedInputs out;
  PackedClip& packed = out.packed;
  std::size_t& frameCount = out.frames;
  std::string& canvas = out.canvas;
  if (source.kind == SourceKind::Extracted) {
    if (given.content)
      throw UsageError(
          "a folder that extract wrote packs back as it is: change its config.json instead of giving "
          "--delay, --position, --canvas, --layer, --repeat-offset-x/y or --settings");
    // A settings file was refused just above, so only --name can take precedence over name.txt.
    if (!o.name && source.name) {
      settings.name = *source.name;
      CheckClipName(settings.name);
    }
    try {
      // The files' bytes are in the stream once it is written: not held while it is compressed.
      packed = PackStoredClip(std::move(source.configText), source.bitmaps, [&source] {
        // Swapping with an empty vector frees the memory, where clear() would keep the capacity;
        // the bitmaps go first because they refer into bitmapBytes.
        std::vector<NamedBitmap>().swap(source.bitmaps);
        std::vector<std::vector<std::uint8_t>>().swap(source.bitmapBytes);
      });
    } catch (Error& e) {
      e.withFile(inputs[0].string());
      throw;
    }
    // The count and canvas come from the clip's own config, not from the settings, which do not
    // shape a stored clip.
    const ClipConfig config = ParseConfig(packed.configText);
    frameCount = config.frames.size();
    canvas = std::to_string(config.maxSizeW) + " x " + std::to_string(config.maxSizeH);
  } else {
    ApplyImport(settings, source, given);
    // Counted before any frame is read, and said with where the values came from.
    const std::size_t count = source.kind == SourceKind::PngFrames ? source.files.size() : source.clip.frames.size();
    // One delay serves every frame, so only a list of another length has to match: 3 delays for 5
    // frames stop here. Imported delays are not tested here.
    if (given.delays && settings.delays.size() != 1 && settings.delays.size() != count)
      throw std::runtime_error(delaysFrom + " gives " + std::to_string(settings.delays.size()) + " delays for " +
                               std::to_string(count) + " frames (give one delay, or one per frame)");
    if (given.positions && !settings.positions.empty() && settings.positions.size() != count)
      throw std::runtime_error((o.positions.empty() ? o.settings + ": \"Positions\"" : std::string("--position")) +
                               " gives " + std::to_string(settings.positions.size()) + " positions for " +
                               std::to_string(count) + " frames (give one per frame, or none)");
    // PNG files are read and decoded as the packing workers take them, so
    // only the frames being packed are ever held.
    const bool fromFiles = source.kind == SourceKind::PngFrames;
    // Taken before the frames are moved into the feed below, after which clip.frames can no longer
    // be counted.
    const std::size_t total = fromFiles ? source.files.size() : source.clip.frames.size();
    const auto showTaken = [&, total](std::size_t taken) {
      if (total >= kProgressFrames)
        progress.Show("packing frames: " + std::to_string(taken) + " / " + std::to_string(total));
    };
    std::unique_ptr<FrameFeed> feed;
    if (fromFiles)
      feed = std::make_unique<PngFileFeed>(source.files, showTaken);
    else
      feed = std::make_unique<TakenFrames>(std::move(source.clip.frames));
    // Imported frames are decoded already, so the line shows them all as taken at once.
    if (!fromFiles) showTaken(total);
    // The error's record is used as a frame index. `files` is empty for an import, so no index is
    // in range and the error passes on with no name added here.
    try {
      packed = PackClip(settings, *feed, o.threads);
    } catch (Error& e) {
      // A frame's fault names its file.
      if (e.record() && static_cast<std::size_t>(*e.record()) < source.files.size())
        e.withFile(source.files[static_cast<std::size_t>(*e.record())].string());
      throw;
    }
    frameCount = packed.frameSizes.size();
    canvas = std::to_string(packed.canvasWidth) + " x " + std::to_string(packed.canvasHeight);
    if (Flags().verbose) {
      std::fprintf(stderr, "%s: %zu frame%s\n", Escaped(source.description).c_str(), frameCount,
                   frameCount == 1 ? "" : "s");
      for (std::size_t i = 0; i < frameCount; ++i) {
        // One delay stands for every frame; with a list, frame i takes entry i.
        const std::int64_t delay =
            settings.delays.size() == 1 ? settings.delays[0] : settings.delays[std::min(i, settings.delays.size() - 1)];
        std::fprintf(stderr, "  frame %zu: %u x %u, delay %lld ms%s%s\n", i + 1, packed.frameSizes[i].width,
                     packed.frameSizes[i].height, static_cast<long long>(delay), source.files.empty() ? "" : ", ",
                     source.files.empty() ? "" : Escaped(source.files[i].string()).c_str());
      }
    }
  }
  progress.Clear();
  // The caller gets the settings as used, with imported delays, positions and canvas or the name
  // from name.txt filled in.
  out.settings = std::move(settings);
  out.description = source.description;
  return out;
}

}  // namespace vistrelle::cli
