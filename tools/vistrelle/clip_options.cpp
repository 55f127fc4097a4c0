// Clip inputs and settings shared by the commands that make a clip: `pack`
// and `build` take the same frames, imports and flags.
#include "clip_options.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "cli_util.hpp"
#include "common_flags.hpp"
#include "frame_inputs.hpp"
#include "frame_source.hpp"
#include "progress.hpp"
#include "utf8_path.hpp"
#include "vistrelle/clip_config.hpp"
#include "vistrelle/clip_name.hpp"
#include "vistrelle/error.hpp"
#include "vistrelle/frame_feed.hpp"
#include "vistrelle/module_stamp.hpp"
#include "vistrelle/quoted.hpp"
#include "vistrelle/resource_section.hpp"
#include "vistrelle/resource_section_writer.hpp"
#include "vistrelle/stored_clip.hpp"

namespace vistrelle::cli {

namespace fs = std::filesystem;

namespace {

// Below this many frames packing is quick enough to need no progress line.
constexpr std::size_t kProgressFrames = 32;

// "X,Y" of --position, "WxH" of --canvas.
std::pair<std::int64_t, std::int64_t> ParsePair(const std::string& text, char separator, const char* what) {
  // Only the first separator splits the text; a second one stays in the second part and fails its
  // length check. For "10,20,30", at is 2, a is 10 and rest is "20,30"; stoll stops after 2 of its
  // 5 characters, so the text is refused.
  const std::size_t at = text.find(separator);
  try {
    // Throws the same type as stoll does for text that is no number. That type and stoll's
    // out_of_range both derive from std::logic_error, so the one handler below turns each of them
    // into the same message.
    if (at == std::string::npos) throw std::invalid_argument(text);
    std::size_t used = 0;
    const std::int64_t a = std::stoll(text.substr(0, at), &used);
    // stoll stops quietly at the first character that is no digit, so the count it used must reach
    // the separator: "10px,5" uses 2 characters of 4 and is refused.
    if (used != at) throw std::invalid_argument(text);
    const std::string rest = text.substr(at + 1);
    const std::int64_t b = std::stoll(rest, &used);
    if (used != rest.size() || rest.empty()) throw std::invalid_argument(text);
    return {a, b};
  } catch (const std::logic_error&) {
    throw std::runtime_error(std::string("bad ") + what + " \"" + text + "\": expected two integers joined by '" +
                             separator + "'");
  }
}

std::int64_t FpsDelay(double fps) {
  // Written as a negated range so that NaN, which fails both comparisons, is refused too.
  if (!(fps >= 0.001 && fps <= 1000))
    throw std::runtime_error("bad --fps " + std::to_string(fps) + ": not 0.001 to 1000 frames a second");
  // Rounded to the nearest whole millisecond: 12 frames a second is 83.33 and gives 83, 1000 gives
  // 1, and 0.001 gives 1000000, well inside the 32 bits that delays are held to.
  return std::max<std::int64_t>(1, std::llround(1000 / fps));
}

}  // namespace

// Works in layers: the defaults of ClipSettings, then the settings file, then each flag that was
// given. The delay check comes after the layers, so it covers values from the file as well as from
// flags. Nothing an imported animation brings is known yet; ApplyImport adds that later.
ClipSettings MergeSettings(const ClipOptions& o) {
  ClipSettings s;
  if (!o.settings.empty()) {
    const std::vector<std::uint8_t> bytes = ReadFile(PathFromUtf8(o.settings));
    try {
      s = ParseClipSettings({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    } catch (const FormatError& e) {
      // The parser sees only bytes, so the file's path is put in front of its message here.
      throw std::runtime_error(o.settings + ": " + e.what());
    }
  }
  // Flags override the file.
  if (o.name) s.name = *o.name;
  // A given list replaces the file's list as a whole; the two are not merged frame by frame.
  if (!o.delays.empty()) s.delays = o.delays;
  // Stored as a list of one, the form that stands for every frame. It would win over --delay, but
  // AddClipOptions makes the two flags exclude each other on the command line.
  if (o.fps) s.delays = {FpsDelay(*o.fps)};
  // 32 bits, as the settings file's values and as a host reads them.
  const auto int32 = [](const std::optional<std::int64_t>& value, const char* flag) {
    // Reads the optional without testing it, so each caller must first check that the flag was
    // given, as the three below do.
    if (*value < INT32_MIN || *value > INT32_MAX)
      throw std::runtime_error(std::string("bad ") + flag + " " + std::to_string(*value) +
                               ": not -2147483648 to 2147483647");
    return *value;
  };
  if (o.layer) s.layer = int32(o.layer, "--layer");
  if (o.repeatOffsetX) s.repeatOffsetX = int32(o.repeatOffsetX, "--repeat-offset-x");
  if (o.repeatOffsetY) s.repeatOffsetY = int32(o.repeatOffsetY, "--repeat-offset-y");
  if (!o.positions.empty()) {
    // Positions from the command line replace those of the settings file. Without the clear they
    // would be appended to them, and the count would no longer match the frames.
    s.positions.clear();
    for (const std::string& p : o.positions) {
      const auto [x, y] = ParsePair(p, ',', "--position");
      s.positions.push_back({x, y});
    }
  }
  // The separator is a lower-case x, as in 800x600; text without one is refused by ParsePair.
  if (!o.canvas.empty()) {
    const auto [w, h] = ParsePair(o.canvas, 'x', "--canvas");
    if (w < 1 || h < 1 || static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > kMaxImagePixels)
      throw std::runtime_error("bad --canvas \"" + o.canvas + "\": empty or too large");
    s.canvasWidth = static_cast<std::uint32_t>(w);
    s.canvasHeight = static_cast<std::uint32_t>(h);
  }
  if (o.company) s.company = *o.company;
  if (o.copyright) s.copyright = *o.copyright;
  // Looks at the merged list, so a delay from the settings file meets the same limits as one from
  // a flag. An empty list passes.
  for (const std::int64_t d : s.delays)
    if (d < 1 || d > INT32_MAX) throw std::runtime_error("bad delay " + std::to_string(d) + ": not 1 to 2147483647");
  // Before any frame is read: what the Windows version block cannot carry.
  if (o.company || o.copyright) {
    ModuleIdentityStamp identity;
    identity.name = s.name;
    identity.company = s.company;
    identity.copyright = s.copyright;
    try {
      CheckVersionBlockTexts(identity);
    } catch (const FormatError& e) {
      throw std::runtime_error("bad --company or --copyright: " + e.detail());
    }
  }
  return s;
}

namespace {

// Which values the command line or the settings file gave; an imported
// file's own delays, positions and canvas fill in only the rest.
struct Given {
  // Set by --delay, --fps or a "Delay" key in the settings file.
  bool delays = false;
  bool positions = false;
  bool canvas = false;
  // Decides whether an extracted folder may be packed: such a folder takes no changes to its
  // content from flags or a settings file.
  bool content = false;  // anything that changes the clip's content
};

// The braces fill the fields in declaration order: delays, positions, canvas, content. This works
// from the options and not from the merged settings, because a merged value no longer shows
// whether it was given or is a default.
Given WhatIsGiven(const ClipOptions& o) {
  Given g{!o.delays.empty() || o.fps.has_value(), !o.positions.empty(), !o.canvas.empty(), false};
  if (!o.settings.empty()) {
    // Already read and checked by MergeSettings.
    const std::vector<std::uint8_t> bytes = ReadFile(PathFromUtf8(o.settings));
    // The last argument turns exceptions off: text that does not parse gives a discarded value,
    // and contains is false for that, so the three tests below need no check of their own.
    const nlohmann::json file = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    // The key's presence counts, not its value: an empty list in the file still keeps an import's
    // own values out.
    g.delays = g.delays || file.contains("Delay");
    g.positions = g.positions || file.contains("Positions");
    g.canvas = g.canvas || file.contains("Canvas");
  }
  g.content = g.delays || g.positions || g.canvas || o.layer || o.repeatOffsetX || o.repeatOffsetY || !o.settings.empty();
  return g;
}

// Fills gaps only. With --delay 80 and a GIF that has its own delays and canvas, the 80 stays and
// the canvas comes from the GIF. Must run before the packer sees the settings.
void ApplyImport(ClipSettings& settings, const FrameSource& source, const Given& given) {
  const ImportedClip& clip = source.clip;
  // The checks sit inside this test, so an import with a zero delay is refused only when its
  // delays would be used; giving --delay or --fps gets past it.
  if (!given.delays && !clip.delays.empty()) {
    for (std::size_t i = 0; i < clip.delays.size(); ++i) {
      if (clip.delays[i] == 0)
        throw std::runtime_error("frame " + std::to_string(i + 1) + " of " + source.description +
                                 " has no delay (0 " + clip.delaySource + "); give --delay in milliseconds");
      // MergeSettings has already run and saw none of these values, so its upper limit is applied
      // again here.
      if (clip.delays[i] > INT32_MAX)
        throw std::runtime_error("frame " + std::to_string(i + 1) + " of " + source.description + " has a delay of " +
                                 std::to_string(clip.delays[i]) + " ms, more than 2147483647");
    }
    settings.delays = clip.delays;
  }
  if (!given.positions && !clip.positions.empty()) settings.positions = clip.positions;
  // A width of 0 means the import names no canvas. Width and height are taken together, so the
  // canvas never mixes two sources.
  if (!given.canvas && clip.canvasWidth != 0) {
    settings.canvasWidth = clip.canvasWidth;
    settings.canvasHeight = clip.canvasHeight;
  }
}

}  // namespace

// Turns the library's FormatError into a std::runtime_error that says which input was at fault.
void CheckClipName(const std::string& name) {
  try {
    ValidateClipName(name);
  } catch (const FormatError& e) {
    throw std::runtime_error(std::string("bad clip name: ") + e.detail());
  }
}

// Runs from cheap checks to costly work: settings and name, then the inputs, then the counts, then
// packing. The kind of source picks one of two paths: an extracted folder is packed from its
// stored config and bitmaps, while everything else goes through PackClip with the merged settings.
PackedInputs PackClipInputs(const ClipOptions& o, const char* command) {
  ClipSettings settings = MergeSettings(o);
  const Given given = WhatIsGiven(o);
  // An empty name is refused when --name gave it, but passes when nobody gave one, since an
  // extracted folder may still supply it below.
  if (o.name || !settings.name.empty()) CheckClipName(settings.name);
  // "--delay 100 50" made 50 a frame file; say how per-frame delays are written.
  for (const std::string& input : o.inputs) {
    // With an error code exists does not throw, and a failed lookup counts as no file. A frame
    // file really named "50" is found and stays an input.
    std::error_code ec;
    if (!input.empty() && input.find_first_not_of("0123456789") == std::string::npos &&
        !fs::exists(PathFromUtf8(input), ec))
      throw UsageError("there is no frame file " + Quoted(input) +
                       "; per-frame delays are one comma list, as in --delay 100,50,80");
  }
  // Names the origin of the delays for the messages below. The settings file is simply what is
  // left, so the text means something only when given.delays is set, and both uses test that
  // first.
  const std::string delaysFrom = !o.delays.empty() ? "--delay"
                                 : o.fps           ? "--fps"
                                                   : o.settings + ": \"Delay\"";
  if (given.delays && !Flags().quiet)
    for (const std::int64_t d : settings.delays)
      if (d < 20) {
        // The suggestion appends a zero to the value: 8 ms asks about 80. Packing goes on with the
        // value as given, and the loop stops after the first short delay so that a long list gives
        // one warning.
        std::fprintf(stderr, "vistrelle %s: warning: %s gives a delay of %lld ms: delays are milliseconds; did you mean %lld0?\n",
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
  const FrameSource source = ReadFrameSource(inputs, sourceOptions);
  // These two flags can be judged only now, because the kind of source is not known until the
  // inputs have been read.
  if (o.tag && source.kind != SourceKind::SpriteSheet && source.kind != SourceKind::Artwork)
    throw UsageError("--tag selects frames of a sprite sheet's JSON or an Aseprite file");
  if (!o.onlyLayers.empty() && source.kind != SourceKind::Artwork)
    throw UsageError("--only-layer selects layers of an Aseprite or Piskel file");

  // Both paths below write through these references straight into the result; only the settings
  // and the description are added at the end.
  PackedInputs out;
  PackedClip& packed = out.packed;
  std::size_t& frameCount = out.frames;
  std::string& canvas = out.canvas;
  if (source.kind == SourceKind::Extracted) {
    if (given.content)
      throw UsageError("a folder that extract wrote packs back as it is: change its config.json instead of giving "
                       "--delay, --position, --canvas, --layer, --repeat-offset-x/y or --settings");
    // --name wins over the folder's own name. The folder's name was not known at the earlier
    // check, so it gets its own.
    if (!o.name && source.name) {
      settings.name = *source.name;
      CheckClipName(settings.name);
    }
    try {
      packed = PackStoredClip(source.configText, source.bitmaps);
    } catch (const FormatError& e) {
      throw std::runtime_error(inputs[0].string() + ": " + e.what());
    }
    // The stored config is the authority here, so the frame count and canvas for the summary are
    // read back from it and not from the settings.
    const ClipConfig config = ParseConfig(packed.configText);
    frameCount = config.frames.size();
    canvas = std::to_string(config.maxSizeW) + " x " + std::to_string(config.maxSizeH);
  } else {
    // Must come after WhatIsGiven and before the packing, which reads the filled-in settings.
    ApplyImport(settings, source, given);
    // Counted before any frame is read, and said with where the values came from.
    const std::size_t count = source.kind == SourceKind::PngFrames ? source.files.size() : source.clip.frames.size();
    // One delay serves every frame; any other number must match. For 3 frames, one delay or three
    // pass and two are refused. Only given delays are tested, so the message can name the flag or
    // file they came from.
    if (given.delays && settings.delays.size() != 1 && settings.delays.size() != count)
      throw std::runtime_error(delaysFrom + " gives " + std::to_string(settings.delays.size()) + " delays for " +
                               std::to_string(count) + " frames (give one delay, or one per frame)");
    // An empty list from the settings file passes and means no positions.
    if (given.positions && !settings.positions.empty() && settings.positions.size() != count)
      throw std::runtime_error((o.positions.empty() ? o.settings + ": \"Positions\"" : std::string("--position")) +
                               " gives " + std::to_string(settings.positions.size()) + " positions for " +
                               std::to_string(count) + " frames (give one per frame, or none)");
    // PNG files are read and decoded as the packing workers take them, so
    // only the frames being packed are ever held.
    const bool fromFiles = source.kind == SourceKind::PngFrames;
    const std::size_t total = fromFiles ? source.files.size() : source.clip.frames.size();
    // Does nothing for clips of fewer than 32 frames.
    const auto showTaken = [&, total](std::size_t taken) {
      if (total >= kProgressFrames)
        progress.Show("packing frames: " + std::to_string(taken) + " / " + std::to_string(total));
    };
    // PackClip sees only the FrameFeed interface. The file feed gets the callback to report frames
    // as they are taken; the frames of other sources are already in memory, so their full count is
    // shown once, just before packing.
    std::unique_ptr<FrameFeed> feed;
    if (fromFiles)
      feed = std::make_unique<PngFileFeed>(source.files, showTaken);
    else
      feed = std::make_unique<HeldFrames>(source.clip.frames);
    if (!fromFiles) showTaken(total);
    try {
      packed = PackClip(settings, *feed, o.threads);
    } catch (const FormatError& e) {
      // A frame's fault names its file.
      if (e.record() && static_cast<std::size_t>(*e.record()) < source.files.size())
        throw std::runtime_error(source.files[static_cast<std::size_t>(*e.record())].string() + ": " + e.detail());
      throw;
    }
    frameCount = packed.frameSizes.size();
    canvas = std::to_string(packed.canvasWidth) + " x " + std::to_string(packed.canvasHeight);
    if (Flags().verbose) {
      std::fprintf(stderr, "%s: %zu frame%s\n", Escaped(source.description).c_str(), frameCount,
                   frameCount == 1 ? "" : "s");
      for (std::size_t i = 0; i < frameCount; ++i) {
        const std::int64_t delay = settings.delays.size() == 1 ? settings.delays[0] : settings.delays[std::min(i, settings.delays.size() - 1)];
        std::fprintf(stderr, "  frame %zu: %u x %u, delay %lld ms%s%s\n", i + 1, packed.frameSizes[i].width,
                     packed.frameSizes[i].height, static_cast<long long>(delay), source.files.empty() ? "" : ", ",
                     source.files.empty() ? "" : Escaped(source.files[i].string()).c_str());
      }
    }
  }
  progress.Clear();
  // Moved only now, because the verbose listing above still reads the delays.
  out.settings = std::move(settings);
  out.description = source.description;
  return out;
}

// The rows only point at the caller's package and at the name inside settings, so both must stay
// alive until the writer returns. The name goes in as its bare bytes, with no terminating zero.
std::vector<std::uint8_t> ClipResourceSection(const ClipSettings& settings, std::span<const std::uint8_t> package) {
  const ResourceEntry rows[] = {
      {kPackageResourceName, kResourcePublic, package, 0},
      {kNameResourceName, kResourcePublic,
       {reinterpret_cast<const std::uint8_t*>(settings.name.data()), settings.name.size()}, 0},
  };
  return WriteResourceSection(rows);
}

// CLI11 keeps references to the fields of o and writes to them while parsing, so o must stay at
// the same address until parsing is over.
void AddClipOptions(CLI::App* sub, ClipOptions& o, bool framesRequired, const std::string& identityHelp) {
  auto* frames = sub->add_option("frames", o.inputs,
                  "PNG frames in order, or one folder of them (natural order), or one animated GIF, APNG or WebP, "
                  "or one sprite sheet's JSON (Aseprite json-hash/json-array, TexturePacker JSON hash/array), or one "
                  "Aseprite (.ase, .aseprite) or Piskel (.piskel) file, or "
                  "one folder that extract wrote (packs back byte for byte)");
  if (framesRequired) frames->required();
  sub->add_option("--tag", o.tag, "a sprite sheet's or Aseprite file's frame tag: pack only its frames, in its direction");
  // Takes one value each time it appears. Otherwise the frame files after it would be read as more
  // layer names.
  sub->add_option("--only-layer", o.onlyLayers,
                  "an Aseprite or Piskel file's layer (by name or Group/Layer path): compose only these, hidden or "
                  "not (repeat the flag)")
      ->allow_extra_args(false);
  sub->add_option("--name", o.name, "the clip's display name (also the module's file name)");
  sub->add_option("--settings", o.settings, "clip settings (JSON); flags override it");
  // The comma is the only way to give several values at once: "--delay 100,50 a.png" gives two
  // delays and one frame file. In "--delay 100 50" the 50 falls through to the frames, which
  // PackClipInputs catches with its own message.
  CLI::Option* delay =
      sub->add_option("--delay", o.delays,
                      "delay in milliseconds: one for every frame (--delay 80), or one per frame as a comma list "
                      "(--delay 100,50,80). Default: the settings' \"Delay\", an animation's own, else 80 ms "
                      "(a folder of PNG frames without --delay plays at 80 ms)")
          ->delimiter(',')
          ->allow_extra_args(false);
  // Given together with --delay, the parser refuses the command line, so MergeSettings need not
  // choose between them.
  sub->add_option("--fps", o.fps, "frames a second, another way to give one delay (--fps 12 is --delay 83)")
      ->excludes(delay);
  sub->add_option("--layer", o.layer, "the clip's layer");
  sub->add_option("--repeat-offset-x", o.repeatOffsetX, "repeat offset along X");
  sub->add_option("--repeat-offset-y", o.repeatOffsetY, "repeat offset along Y");
  // One pair for each flag, kept as text; MergeSettings parses it. Limiting the flag to one value
  // keeps the following words free to be frame files.
  sub->add_option("--position", o.positions, "X,Y of a frame on the canvas (repeat for every frame)")
      ->allow_extra_args(false);
  sub->add_option("--canvas", o.canvas, "WxH canvas; frames of different sizes need one");
  sub->add_option("--company", o.company, "company name for the Windows version block" + identityHelp);
  sub->add_option("--copyright", o.copyright, "copyright line for the Windows version block" + identityHelp);
  sub->add_option("--threads", o.threads, "frames encoded at once (0: one per idle core)");
}

}  // namespace vistrelle::cli
